// The bill of materials beside each build, morloctl.spdx.json: an SPDX 2.3
// document that names the build with its digest and every Debian source
// package linked into it, valid against the SPDX schema, its licenses on the
// SPDX license list or given with their text, the same bytes on every run.

#include <nlohmann/json.hpp>

#include "release.h"

namespace morlo {
namespace {

using namespace release;
using Json = nlohmann::json;

// The macro and the path are joined as adjacent string literals, so MORLO_SOURCE_DIR has to expand
// to a literal itself.
const std::string kSchema = MORLO_SOURCE_DIR "/tests/release/spdx-schema.json";
const std::string kCheck = MORLO_SOURCE_DIR "/tests/release/spdx_check.py";
// Sourced into a bash of its own by the SbomLicenses test, which calls its functions directly
// instead of packaging a release.
const std::string kFunctions = MORLO_SOURCE_DIR "/scripts/release.d/sbom.bash";
// Debian's Python, which has python3-jsonschema and python3-license-expression,
// whatever python3 comes first on PATH.
const std::string kPython = "/usr/bin/python3";
const std::string kGccRuntime = "GPL-3.0-or-later WITH GCC-exception-3.1";

std::vector<Build> AllBuilds() {
  std::vector<Build> builds = kBuilds;
  builds.insert(builds.end(), kWindowsBuilds.begin(), kWindowsBuilds.end());
  return builds;
}

// The parameter is the build under test, so every TEST_P below runs once per build, Linux and
// Windows alike.
class Sbom : public ::testing::TestWithParam<Build> {
 protected:
  // Skipping in SetUp keeps the test body from running, so the bodies need no check that their
  // build was given.
  void SetUp() override { SKIP_WITHOUT(GetParam()); }
};
// GoogleTest accepts only letters, digits and underscores in a parameter's name, hence the
// underscore between os and arch. The names must also differ from build to build.
INSTANTIATE_TEST_SUITE_P(Build, Sbom, ::testing::ValuesIn(AllBuilds()),
                         [](const auto& info) { return info.param.os + "_" + info.param.arch; });

std::string DocumentPath(const std::string& dist, const Build& b) { return dist + "/" + b.Path() + ".spdx.json"; }

// Parses with exceptions off: malformed text gives a discarded value, so callers assert on
// is_discarded() before they index into the result. The status is checked with EXPECT because
// ASSERT can't be used in a function that returns a value.
Json Document(const Build& b) {
  const Dist& d = TheDist();
  EXPECT_EQ(d.made.status, 0);
  return Json::parse(Slurp(DocumentPath(d.path, b)), nullptr, false);
}

// The packages of the libraries, by name.
std::map<std::string, Json> Libraries(const Json& document) {
  // Keyed by name, so of two packages with one name only the later is kept.
  std::map<std::string, Json> libraries;
  // value() with a default lets a document without "packages" yield an empty map instead of an
  // error.
  for (const Json& p : document.value("packages", Json::array()))
    if (p.value("SPDXID", "") != "SPDXRef-Package-morloctl") libraries[p.value("name", "")] = p;
  return libraries;
}

// The first purl reference wins. A package without one gives an empty string, which then fails the
// caller's comparison.
std::string Purl(const Json& package) {
  for (const Json& ref : package.value("externalRefs", Json::array()))
    if (ref.value("referenceType", "") == "purl") return ref.value("referenceLocator", "");
  return "";
}

// A purl's version, percent-encoded as package URLs write it.
std::string PurlPart(std::string s) {
  // After a replacement the search resumes at the new "%2B", which holds no plus sign, so the loop
  // ends. For example 1.0+dfsg+2 becomes 1.0%2Bdfsg%2B2.
  for (size_t at = s.find('+'); at != std::string::npos; at = s.find('+', at)) s.replace(at, 1, "%2B");
  return s;
}

// The schema goes before the document on the command line. The tests expect status 0 and no output
// for a valid document, status 1 and the fault on stdout otherwise.
ProcessResult Check(const std::string& document) { return Exec({kPython, kCheck, kSchema, document}); }

TEST_P(Sbom, ValidAgainstTheSchemaWithLicensesFromTheList) {
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  auto r = Check(DocumentPath(d.path, GetParam()));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Empty output is asked for as well as status 0, so that a finding printed without a failing
  // status still fails the test.
  EXPECT_EQ(r.out, "");
}

// The check sees each kind of fault a document could have: against the
// schema, and what the schema leaves open.
TEST(SbomCheck, FindsEachFault) {
  SKIP_WITHOUT(kAmd64);
  // A real document is the base, so each case differs from a valid one by a single change and the
  // fault reported is the one put in.
  const Json good = Document(kAmd64);
  ASSERT_FALSE(good.is_discarded());
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    // A part of what the check prints on stdout, not the whole of it.
    std::string says;
  };
  // The changes go by position: packages[0] is the program, with its checksums, and packages[1] a
  // library; relationships[0] is the DESCRIBES and relationships[1] a STATIC_LINK. If the release
  // writes them in another order, these indexes have to follow.
  const std::vector<Case> cases = {
      {"NoId", [](Json& j) { j.erase("SPDXID"); }, "schema: : 'SPDXID' is a required property"},
      {"UnknownRelationship", [](Json& j) { j["relationships"][0]["relationshipType"] = "LINKS"; },
       "schema: relationships/0/relationshipType: 'LINKS' is not one of"},
      {"ChecksumWithoutValue", [](Json& j) { j["packages"][0]["checksums"][0].erase("checksumValue"); },
       "schema: packages/0/checksums/0: 'checksumValue' is a required property"},
      {"IdOffTheList", [](Json& j) { j["packages"][1]["licenseDeclared"] = "Foo-1.0"; },
       "licenseDeclared: 'Foo-1.0': Unknown license key(s): Foo-1.0"},
      {"ScancodeId", [](Json& j) { j["packages"][1]["licenseConcluded"] = "LicenseRef-scancode-public-domain"; },
       "Unknown license key(s): LicenseRef-scancode-public-domain"},
      {"UndefinedLicenseRef", [](Json& j) { j["packages"][1]["licenseDeclared"] = "MIT AND LicenseRef-nowhere"; },
       "Unknown license key(s): LicenseRef-nowhere"},
      {"DeprecatedId", [](Json& j) { j["packages"][1]["licenseDeclared"] = "GPL-2.0+"; },
       "'GPL-2.0+' is spelled 'GPL-2.0-or-later' on the SPDX list"},
      {"OtherCase", [](Json& j) { j["packages"][1]["licenseDeclared"] = "apache-2.0"; },
       "'apache-2.0' is spelled 'Apache-2.0' on the SPDX list"},
      {"LicenseAsException", [](Json& j) { j["packages"][1]["licenseDeclared"] = "MIT WITH Zlib"; },
       "A plain license symbol cannot be used as an exception"},
      {"NotAnExpression", [](Json& j) { j["packages"][1]["licenseDeclared"] = "(MIT AND"; }, "licenseDeclared: '(MIT AND'"},
      {"UnusedLicenseRef",
       [](Json& j) { j["hasExtractedLicensingInfos"].push_back({{"licenseId", "LicenseRef-x"}, {"extractedText", "x"}}); },
       "LicenseRef-x: defined but used by no package"},
      {"RelationshipToNothing", [](Json& j) { j["relationships"][1]["relatedSpdxElement"] = "SPDXRef-gone"; },
       "relationship STATIC_LINK: no element SPDXRef-gone"},
      {"DescribesNothing", [](Json& j) { j["relationships"].erase(0); }, "the document DESCRIBES nothing"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that faults don't add up from one case to the next.
    Json changed = good;
    c.change(changed);
    auto r = Check(dir.Write(c.name + ".json", changed.dump()));
    // Python also exits with 1 on an uncaught exception, but writes the traceback to stderr. The
    // match on stdout below is what tells a fault found from a check that crashed.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.says));
  }
}

// The document describes the build as laid out for the self-update: its
// digest, version, license and where it comes from.
TEST_P(Sbom, DescribesTheBuildWithItsDigest) {
  const Build& b = GetParam();
  const Dist& d = TheDist();
  Json doc = Document(b);
  ASSERT_FALSE(doc.is_discarded());
  std::string digest = Digest(d.path + "/" + b.Path());
  // The checksum file gives the bare file name after one space, while the lines of SHA256SUMS have
  // a path after two.
  EXPECT_EQ(Slurp(d.path + "/" + b.Path() + ".checksum"), digest + " morloctl\n");
  EXPECT_EQ(doc["spdxVersion"], "SPDX-2.3");
  EXPECT_EQ(doc["dataLicense"], "CC0-1.0");
  EXPECT_EQ(doc["name"], "morloctl-1.8.3-" + b.Platform());
  // Ending the namespace in the digest gives two different programs of one version and platform
  // different namespaces.
  EXPECT_EQ(doc["documentNamespace"], "https://morlo.norvek.io/spdx/morloctl/1.8.3/" + b.Platform() + "/" + digest);

  // Dated by the commit, as everything the release writes.
  std::string epoch = Environment::Process().Get("SOURCE_DATE_EPOCH");
  // Without SOURCE_DATE_EPOCH the time is the committer date of the checked-out commit, in seconds
  // since 1970, so the test needs a git checkout then.
  if (epoch.empty()) epoch = std::string(TrimSpace(Exec({"git", "-C", MORLO_SOURCE_DIR, "log", "-1", "--format=%ct"}).out));
  // The Z in the format is plain text, so -u is needed to make it true. An epoch of 86400 gives
  // 1970-01-02T00:00:00Z.
  std::string created = std::string(TrimSpace(Exec({"date", "-u", "-d", "@" + epoch, "+%Y-%m-%dT%H:%M:%SZ"}).out));
  EXPECT_EQ(doc["creationInfo"]["created"], created);

  const Json& program = doc["packages"][0];
  EXPECT_EQ(program["SPDXID"], "SPDXRef-Package-morloctl");
  EXPECT_EQ(program["name"], "morloctl");
  EXPECT_EQ(program["versionInfo"], "1.8.3");
  // Compared as a parsed array, so the order of the keys doesn't matter, but a second checksum or
  // another algorithm fails.
  EXPECT_EQ(program["checksums"], Json::parse(R"([{"algorithm": "SHA256", "checksumValue": ")" + digest + R"("}])"));
  EXPECT_EQ(program["supplier"], "Organization: Norvek (morlo@norvek.io)");
  EXPECT_EQ(program["originator"], "Organization: Norvek");
  EXPECT_EQ(program["licenseDeclared"], "LicenseRef-Norvek-proprietary");
  EXPECT_EQ(program["licenseConcluded"], "LicenseRef-Norvek-proprietary");
  EXPECT_EQ(Purl(program), "pkg:generic/norvek/morloctl@1.8.3?arch=" + b.arch + "&os=" + b.os);
  Json own;
  for (const Json& info : doc["hasExtractedLicensingInfos"])
    if (info["licenseId"] == "LicenseRef-Norvek-proprietary") own = info;
  EXPECT_EQ(own.value("extractedText", ""),
            "morloctl is distributed by Norvek to the users of the Morlo hosting\nplatform. All rights reserved.\n");

  // It describes the program, which links each library.
  std::set<std::string> linked, wantLinked;
  // Counted, because a set would hide a DESCRIBES that is given twice.
  int describes = 0;
  for (const Json& r : doc["relationships"]) {
    if (r["spdxElementId"] == "SPDXRef-DOCUMENT" && r["relationshipType"] == "DESCRIBES") {
      EXPECT_EQ(r["relatedSpdxElement"], "SPDXRef-Package-morloctl");
      ++describes;
    } else {
      // Whatever is not the document's DESCRIBES must be a static link from the program; no other
      // kind of relationship is let through.
      EXPECT_EQ(r["spdxElementId"], "SPDXRef-Package-morloctl");
      EXPECT_EQ(r["relationshipType"], "STATIC_LINK");
      linked.insert(r["relatedSpdxElement"]);
    }
  }
  EXPECT_EQ(describes, 1);
  for (const auto& [name, p] : Libraries(doc)) wantLinked.insert(p["SPDXID"]);
  // Equal sets mean that no library lacks its link and no link leads to something other than a
  // library.
  EXPECT_EQ(linked, wantLinked);
  // Both sets come from the same document and would also be equal if both were empty, so a lower
  // bound is needed.
  EXPECT_GT(linked.size(), 10u);
}

// Each source package the notices give a paragraph, at the version they
// name, and no other; for a Linux build the same as Static-Built-Using.
TEST_P(Sbom, NamesEverySourcePackageLinkedIn) {
  const Build& b = GetParam();
  const Dist& d = TheDist();
  Json doc = Document(b);
  ASSERT_FALSE(doc.is_discarded());
  auto libraries = Libraries(doc);
  std::set<std::string> named;
  for (const auto& [name, p] : libraries) {
    SCOPED_TRACE(name);
    std::string version = p.value("versionInfo", "");
    // Written as Static-Built-Using writes it, such as "re2 (= 1.0-1)", for the comparison at the
    // end. The version stays as it is here; only the purl has it percent-encoded.
    named.insert(name + " (= " + version + ")");
    EXPECT_EQ(Purl(p), "pkg:deb/debian/" + name + "@" + PurlPart(version) + "?arch=source&distro=debian-12");
    EXPECT_EQ(p["supplier"], "Organization: Debian");
    EXPECT_EQ(p["primaryPackagePurpose"], "LIBRARY");
  }

  std::string notices = Slurp(d.path + "/" + b.Path() + ".notices");
  std::set<std::string> inNotices;
  // The file named differs by system: the installed path for Linux, the bare program for Windows.
  // The blank line in front anchors the match to the start of a paragraph.
  const std::string paragraph = "\n\nFiles: " + std::string(b.os == "linux" ? "usr/bin/morloctl" : "morloctl.exe") +
                                "\nCopyright: ";
  for (size_t at = notices.find(paragraph); at != std::string::npos; at = notices.find(paragraph, at + 1)) {
    size_t license = notices.find("\nLicense: ", at) + 10;
    std::string source = notices.substr(license, notices.find("-copyright-file\n", license) - license);
    // Must come before the lookup below: operator[] on the map would add an empty entry for an
    // unknown source, and that name would then count among the document's libraries.
    ASSERT_TRUE(libraries.contains(source)) << source << " is in the notices only";
    std::string version = libraries[source]["versionInfo"];
    // The sentence has to stand before the next paragraph starts. With the next one at 900, a hit
    // at 400 counts and one at 1200 belongs to another source. In the last paragraph the right
    // side is npos, the largest size_t, so any hit is below it, while a miss is npos too and never
    // below.
    bool built = notices.find(" Cross-built from version " + version + " of the Debian source package " + source +
                              ".\n", at) < notices.find(paragraph, at + 1);
    // The other wording, for a package linked in directly. The line break and the space after it
    // are part of the match, so wrapping the notices differently breaks it.
    bool linked =
        notices.find(", version " + version + " of the source\n package " + source + ".", at) <
        notices.find(paragraph, at + 1);
    EXPECT_TRUE(built || linked) << source << " " << version << " is not the version of the notices";
    inNotices.insert(source);
  }
  std::set<std::string> names;
  for (const auto& [name, p] : libraries) names.insert(name);
  // The loop has already stopped at a source found only in the notices; this also catches one
  // found only in the document.
  EXPECT_EQ(names, inNotices);

  if (b.os == "linux") {
    auto field = Exec({"dpkg-deb", "--field", d.DebOf(b), "Static-Built-Using"});
    ASSERT_EQ(field.status, 0) << field.err;
    Lines sources = Split(std::string(TrimSpace(field.out)), ", ");
    // Compared as sets, so the order of the sources in the field doesn't matter, but their
    // versions do.
    EXPECT_EQ(named, std::set<std::string>(sources.begin(), sources.end()));
  }
}

// Licenses from the Debian copyright files: a machine-readable file's
// License fields (Debian's packaging left out), the others read by hand; a
// license with no SPDX id stands as a LicenseRef with its text.
TEST_P(Sbom, LicensesComeFromTheCopyrightFiles) {
  const Build& b = GetParam();
  Json doc = Document(b);
  ASSERT_FALSE(doc.is_discarded());
  auto libraries = Libraries(doc);
  struct Case {
    std::string source;
    std::string license;
    std::string os;  // empty: every build
  };
  // The expressions are compared as plain strings, so the operands must stand in the order the
  // release sorts them: byte order, which puts a parenthesis before the letters, as for openssl.
  // The name of the GCC source depends on the architecture, because the arm64 build takes its
  // runtime from the cross compiler's package.
  const std::vector<Case> cases = {
      {"zlib", "Zlib", "linux"},
      {"libz-mingw-w64", "LicenseRef-libz-mingw-w64-GPL-2--with-exception AND Zlib", "windows"},
      {"abseil", "Apache-2.0", ""},
      {"c-ares", "ISC AND MIT", ""},
      {b.arch == "arm64" ? "gcc-12-cross" : "gcc-12", kGccRuntime, "linux"},
      {"gcc-mingw-w64", kGccRuntime, "windows"},
      {"glibc", "LGPL-2.1-or-later AND LicenseRef-glibc-copyright-file", "linux"},
      // GPL-2+ is the license of Debian's packaging only.
      {"grpc", "Apache-2.0 AND BSD-3-Clause AND MIT", ""},
      {"openssl", "(Artistic-1.0-Perl OR GPL-1.0-or-later) AND Apache-2.0", ""},
      {"re2", "Apache-2.0 WITH LLVM-exception AND BSD-3-Clause AND LicenseRef-re2-Lucent", ""},
      // Its BSD-3-clause text lets the holders' names endorse: not the SPDX one.
      {"nlohmann-json3", "LicenseRef-nlohmann-json3-BSD-3-clause AND MIT AND NCSA", ""},
  };
  for (const Case& c : cases) {
    if (!c.os.empty() && c.os != b.os) continue;
    SCOPED_TRACE(c.source);
    // Stops here for a missing library, since operator[] below would create an empty one and
    // report a wrong license instead.
    ASSERT_TRUE(libraries.contains(c.source));
    EXPECT_EQ(libraries[c.source]["licenseDeclared"], c.license);
    EXPECT_EQ(libraries[c.source]["licenseConcluded"], c.license);
  }
  // An id the document doesn't define reads as an empty text below, which fails the comparisons.
  std::map<std::string, std::string> texts;
  for (const Json& info : doc["hasExtractedLicensingInfos"]) texts[info["licenseId"]] = info["extractedText"];
  // A DEP-5 license's text as its paragraph has it, unindented.
  EXPECT_EQ(texts["LicenseRef-boost1.74-Jam"],
            "License is hereby granted to use this software and distribute it\nfreely, as long as this copyright notice "
            "is retained and\nmodifications are clearly marked.  ALL WARRANTIES ARE HEREBY\nDISCLAIMED.\n");
  EXPECT_THAT(texts["LicenseRef-re2-Lucent"],
              ::testing::StartsWith("Permission to use, copy, modify, and distribute this software for any purpose\n"));
  EXPECT_THAT(texts["LicenseRef-re2-Lucent"], HasSubstr("documentation for such software.\n\nTHIS SOFTWARE IS BEING"));
  if (b.os == "linux") {
    EXPECT_EQ(texts["LicenseRef-glibc-copyright-file"], Slurp("/usr/share/doc/libc6-dev/copyright"));
  }
}

// sbom_licenses itself, on small copyright files: what becomes of each
// form a License field takes, and of a file that is not machine-readable.
TEST(SbomLicenses, FromEachKindOfCopyrightFile) {
  TempDir dir;
  const std::string dep5 =
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\n"
      "Files: *\nCopyright: 2020 A\nLicense: Expat\n\n"
      "Files: debian/*\nCopyright: 2020 B\nLicense: GPL-2+\n\n"
      "Files: lib/*\n third_party/*\nCopyright: 2020 C\nLicense: BSD-3-clause or GPL-2+\n\n"
      "Files: tools/*\nCopyright: 2020 D\nLicense: Apache-2.0 and Odd-One\n\n"
      "License: Odd-One\n Use it.\n .\n Or not.\n";
  // The real file, because the licenses read by hand hold only for the exact text they were read
  // from; one added line is enough for the ChangedSinceReadByHand case.
  const std::string glibc = Slurp("/usr/share/doc/libc6-dev/copyright");
  struct Case {
    std::string name;
    std::string source;
    std::string file;
    // The license expression on the first line, then a line per LicenseRef: its id, a tab, and the
    // license's name in the file. Nothing after the tab means that the whole file is the text.
    std::string out;
    // Empty means that nothing may be printed on stderr; otherwise a part of the message.
    std::string err;
  };
  const std::vector<Case> cases = {
      // A name mapped for one package only is a LicenseRef elsewhere.
      {"MachineReadable", "x", dep5,
       "(GPL-2.0-or-later OR LicenseRef-x-BSD-3-clause) AND Apache-2.0 AND LicenseRef-x-Odd-One AND MIT\n"
       "LicenseRef-x-BSD-3-clause\tBSD-3-clause\nLicenseRef-x-Odd-One\tOdd-One\n",
       ""},
      {"MappedForThisPackage", "grpc", dep5,
       "(BSD-3-Clause OR GPL-2.0-or-later) AND Apache-2.0 AND LicenseRef-grpc-Odd-One AND MIT\n"
       "LicenseRef-grpc-Odd-One\tOdd-One\n",
       ""},
      {"ReadByHand", "glibc", glibc,
       "LGPL-2.1-or-later AND LicenseRef-glibc-copyright-file\nLicenseRef-glibc-copyright-file\t\n", ""},
      // Changed since it was read: the whole text stands for the license.
      {"ChangedSinceReadByHand", "glibc", glibc + "\nOne more portion.\n",
       "LicenseRef-glibc-copyright-file\nLicenseRef-glibc-copyright-file\t\n",
       "is not the one whose licenses were read by hand"},
      {"NeverReadByHand", "y", "This package is free software.\n",
       "LicenseRef-y-copyright-file\nLicenseRef-y-copyright-file\t\n",
       "release: the copyright file of y (" + dir.path() + "/NeverReadByHand) is not the one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir.Write(c.name, c.file);
    // The "-" fills $0, so the script, the source and the file arrive as $1, $2 and $3. The &&
    // makes a script that can't be sourced show in the status.
    auto r = Exec({"bash", "-c", "source \"$1\" && sbom_licenses \"$2\" \"$3\"", "-", kFunctions, c.source, file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.err));
    }
  }
  // Reads the file the MachineReadable case wrote, so it has to come after the loop. The name is
  // asked for in lower case although the file has Odd-One, and the dot line comes back as an empty
  // line.
  auto text = Exec({"bash", "-c", "source \"$1\" && sbom_license_text odd-one \"$2\"", "-", kFunctions,
                    dir.path() + "/MachineReadable"});
  EXPECT_EQ(text.out, "Use it.\n\nOr not.\n");
}

// Packed again, somewhere else, in another time zone: the same bytes.
TEST(SbomReproducible, ASecondPackagingGivesTheSameDocuments) {
  const Dist& d = TheDist();
  ASSERT_EQ(d.made.status, 0);
  TempDir again;
  // Neither directory exists yet, so the release has to create both.
  std::string out = again.path() + "/elsewhere/dist";
  Lines line = {MORLO_SOURCE_DIR "/scripts/release", "--package"};
  // The builds this run was given a binary for. The others are left out of the command and of the
  // comparison alike.
  std::vector<Build> given;
  for (const Build& b : AllBuilds())
    if (!b.binary.empty()) line.push_back(b.binary), given.push_back(b);
  // The output directory is the last argument, after the binaries.
  line.push_back(out);
  // Kiritimati is 14 hours ahead of UTC, so a date taken in local time would show as a difference.
  // The documents hold the digest of the program, not of the .deb, so the compressor must not
  // change them.
  auto made = Exec(line, {{"TZ", "Pacific/Kiritimati"}, {"MORLO_DEB_COMPRESSOR", "gzip"}});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::string sums = Slurp(out + "/SHA256SUMS");
  for (const Build& b : given) {
    SCOPED_TRACE(b.Platform());
    std::string file = b.Path() + ".spdx.json";
    // A plain == inside EXPECT_TRUE keeps a failure from printing both documents in full.
    EXPECT_TRUE(Slurp(out + "/" + file) == Slurp(d.path + "/" + file)) << "differs from the first";
    // The digest is taken from the first document and looked up in the second run's SHA256SUMS,
    // which ties the two runs together once more.
    EXPECT_THAT(sums, HasSubstr(Digest(d.path + "/" + file) + "  " + file + "\n"));
  }
}

}  // namespace
}  // namespace morlo
