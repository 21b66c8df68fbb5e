// Self-update: the pure pieces in a table, then a copy of the real binary
// updating itself against the update server stand-in over HTTPS.

#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "platform/files.h"
#include "testing/process.h"
#include "testing/test_ca.h"
#include "testing/update_server.h"
#include "updater/updater.h"

namespace morlo::updater {
namespace {

using testing::ProcessResult;
using testing::TempDir;
using testing::UpdateAnswer;
using testing::UpdateServer;

TEST(UpdaterPieces, VariablesAndMap) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(varToVal("OS", "morloctl"), "linux");
  EXPECT_EQ(varToVal("ARCH", "morloctl"), "amd64");
#elif defined(__linux__) && defined(__aarch64__)
  EXPECT_EQ(varToVal("OS", "morloctl"), "linux");
  EXPECT_EQ(varToVal("ARCH", "morloctl"), "arm64");
#endif
  EXPECT_EQ(varToVal("name", "morloctl"), "morloctl");
  EXPECT_EQ(varToVal("os", "morloctl"), "asdf");  // names compare exactly
  EXPECT_EQ(varToVal("VERSION", "morloctl"), "asdf");
  auto joined = [](const std::string& v, const std::string& n) { return v + "-" + n; };
  EXPECT_EQ(Map({"a", "b", "a"}, joined, "x"), (std::vector<std::string>{"a-x", "b-x", "a-x"}));
  EXPECT_TRUE(Map({}, joined, "x").empty());
}

TEST(UpdaterPieces, TemplatesFillEveryPlaceholderOrFail) {
  struct Case {
    std::string tmpl;
    std::vector<std::string> values;
    std::string want;  // empty: an error containing `error`
    std::string error;
  } cases[] = {
      {"https://d/%s/%s/%s", {"morloctl", "linux", "amd64"}, "https://d/morloctl/linux/amd64", ""},
      {"https://d/%s-100%%", {"x"}, "https://d/x-100%", ""},
      {"https://d/fixed", {}, "https://d/fixed", ""},
      {"https://d/%s/%s", {"a", "b", "c"}, "", "has 2 placeholders for 3 vars"},
      {"https://d/%s/%s/%s/%s", {"a", "b", "c"}, "", "has 4 placeholders for 3 vars"},
      {"https://d/%20x", {}, "", "is not a placeholder"},
      {"https://d/x%", {}, "", "is not a placeholder"},
  };
  for (const auto& c : cases) {
    auto got = fillTemplate(c.tmpl, c.values);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.tmpl;
      EXPECT_NE(got.error().What().find(c.error), std::string::npos) << got.error().What();
    } else {
      ASSERT_TRUE(got) << c.tmpl << ": " << got.error().What();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// What a download is checked against; the comparison with the running
// executable keeps the published piece as it stands.
TEST(UpdaterPieces, PublishedDigestIgnoresSurroundingSpace) {
  EXPECT_EQ(publishedDigest("abc\n"), "abc");
  EXPECT_EQ(publishedDigest("\tabc \r\n"), "abc");
  EXPECT_EQ(publishedDigest(""), "");
}

TEST(UpdaterPieces, ProgressLine) {
  EXPECT_EQ(progressLine(512, 0, 0), "512 B  0 B/s");
  EXPECT_EQ(progressLine(3 << 20, 12 << 20, 1536 * 1024), "3.0 MiB / 12.0 MiB  1.5 MiB/s");
  // Counts past 32 bits, as a 32-bit build sees them too.
  EXPECT_EQ(progressLine((uint64_t{1} << 32) + 1, (uint64_t{5} << 30), 0), "4.0 GiB / 5.0 GiB  0 B/s");
}

// A copy that dpkg or rpm installed is left to the package manager, whose
// command the hint names; a copy the package did not install, or a list
// that names another path, is the self-update's.
TEST(UpdaterPieces, APackagedCopyNamesThePackageManagersCommand) {
  const std::string exe = "/usr/bin/morloctl";
  const std::string dpkgList = "var/lib/dpkg/info/morloctl.list";
  const std::string rpmList = "usr/share/morloctl/installed-by-rpm";
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // below the root
    std::string exe;
    std::optional<std::string> command;
  } cases[] = {
      {"dpkg", {{dpkgList, "/.\n/usr\n/usr/bin\n/usr/bin/morloctl\n/usr/share/man/man1/morloctl.1.gz\n"}}, exe,
       "sudo apt update && sudo apt install --only-upgrade morloctl"},
      {"dpkg, another copy", {{dpkgList, "/usr/bin/morloctl\n"}}, "/usr/local/bin/morloctl", std::nullopt},
      {"dpkg, the list of another package", {{"var/lib/dpkg/info/morlo.list", "/usr/bin/morloctl\n"}}, exe,
       std::nullopt},
      {"rpm", {{rpmList, "/usr/bin/morloctl\n"}}, exe, "sudo dnf upgrade --refresh morloctl"},
      {"rpm, another copy", {{rpmList, "/usr/bin/morloctl\n"}}, "/home/u/bin/morloctl", std::nullopt},
      {"rpm, a name that only begins the same", {{rpmList, "/usr/bin/morloctl-old\n/usr/bin/morloct\n"}}, exe,
       std::nullopt},
      {"rpm, a directory in the list's place", {{rpmList + "/x", "/usr/bin/morloctl\n"}}, exe, std::nullopt},
      {"no package", {{"usr/bin/morloctl", ""}}, exe, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    for (const auto& [path, content] : c.files) root.Write(path, content);
    EXPECT_EQ(packageUpdateCommand(c.exe, "morloctl", root.path()), c.command);
  }
  EXPECT_EQ(packageUpdateHint(exe, "morloctl", "sudo dnf upgrade --refresh morloctl"),
            "/usr/bin/morloctl was installed by the package morloctl and is updated by the package manager, not by "
            "itself: run \"sudo dnf upgrade --refresh morloctl\"");
}

// The download's bound at its edge and past 2^31 and 2^32, where a 32-bit
// size_t would wrap an announced length to a small one.
TEST(UpdaterPieces, BuildBoundInSixtyFourBits) {
  constexpr uint64_t k4G = uint64_t{1} << 32;
  struct Case {
    uint64_t received, more;
    bool within;
  } cases[] = {
      {0, 0, true},
      {0, kMaxBuildBytes, true},
      {0, kMaxBuildBytes + 1, false},
      {0, uint64_t{1} << 31, false},
      {0, k4G - 1, false},
      {0, k4G, false},
      {0, k4G + 1, false},
      {0, k4G + kMaxBuildBytes, false},
      {0, UINT64_MAX, false},
      {kMaxBuildBytes - 1, 1, true},
      {kMaxBuildBytes - 1, 2, false},
      {kMaxBuildBytes, 0, true},
      {kMaxBuildBytes, 1, false},
      {1, UINT64_MAX, false},
      {k4G + 1, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(WithinBuildBound(c.received, c.more), c.within) << c.received << " + " << c.more;
}

// ---- end to end ----

std::string Hex(const std::string& data) { return HexEncode(Sha256(data)); }

const std::string kBuildPath = "/morloctl/" + varToVal("OS", "") + "/" + varToVal("ARCH", "");
const std::string kPrompt = "Do you want to update morloctl? [Y/n]\n";

// A copy of the built binary in a directory of its own, an update server
// publishing a newer build (the same program with bytes appended, so it
// still runs), and the checksum file beside it.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    ca_ = &testing::TestCertificates();
    static const Result<std::string> original = ReadFile(MORLOCTL_BINARY);
    ASSERT_TRUE(original) << original.error().What();
    original_ = *original;
    exe_ = dir_.Write("morloctl", original_, 0755);
    ASSERT_EQ(::stat(exe_.c_str(), &before_), 0);
    newBuild_ = original_ + "\n# newer build\n";
    Reset();
  }

  // The server's usual answers.
  void Reset() {
    schemaURL_.clear();
    downloadURL_.clear();
    Publish(newBuild_, Hex(newBuild_) + "  morloctl\n");
    Schema({{"url", "/%s/%s/%s"}, {"vars", {"name", "OS", "ARCH"}}});
  }

  void Schema(const nlohmann::json& schema) {
    server_.Set("/url-schema.json", {200, schema.dump(), UpdateAnswer::kWhole, "application/json"});
  }
  // The build, its checksum file and its statement, signed with the first
  // trusted key.
  void Publish(const std::string& build, const std::string& checksum) {
    server_.Set(kBuildPath, {200, build});
    server_.Set(kBuildPath + ".checksum", {200, checksum, UpdateAnswer::kWhole, "text/plain"});
    Statement(testing::SignedStatement({.build = build}));
  }
  void Statement(const std::string& text) {
    server_.Set(kBuildPath + ".sig", {200, text, UpdateAnswer::kWhole, "text/plain"});
  }

  std::string URL() const { return server_.BaseURL() + kBuildPath; }
  std::string SchemaURL() const { return server_.BaseURL() + "/url-schema.json"; }

  ProcessResult Run(const std::string& input, std::vector<std::string> args = {"version", "update"}) {
    return RunProcess(Options(input, args));
  }

  testing::ProcessOptions Options(const std::string& input, std::vector<std::string> args = {"version", "update"}) {
    testing::ProcessOptions options;
    options.argv = {exe_};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"MORLOCTL_UPDATE_SCHEMA_URL", schemaURL_.empty() ? SchemaURL() : schemaURL_},
                   {"MORLOCTL_DOWNLOAD_URL", downloadURL_.empty() ? server_.BaseURL() : downloadURL_},
                   {"SSL_CERT_FILE", ca_->caFile},
                   {"SSL_CERT_DIR", std::nullopt}};
    options.stdinData = input;
    options.cwd = dir_.path();
    options.withoutHardLinks = withoutHardLinks_;
    return options;
  }

  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The previous executable at its path, untouched, and nothing left beside it.
  void ExpectPreviousInPlace() {
    // The same file, never written since (a write moves its change time).
    struct stat st;
    ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, before_.st_ino);
    EXPECT_EQ(st.st_size, before_.st_size);
    EXPECT_EQ(st.st_ctim.tv_sec, before_.st_ctim.tv_sec);
    EXPECT_EQ(st.st_ctim.tv_nsec, before_.st_ctim.tv_nsec);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(Listing(), std::vector<std::string>{"morloctl"});
  }

  struct Fault {
    std::string name;
    std::function<void()> setup;
    std::string out;        // exact
    std::string err;        // prefix of standard error
    std::string also = "";  // and a piece of it further on
  };
  // Each fault, after a yes: exit status 1, its messages, and the previous
  // executable in place.
  void ExpectFaults(const std::vector<Fault>& faults) {
    for (const auto& f : faults) {
      SCOPED_TRACE(f.name);
      Reset();
      f.setup();
      auto r = Run("y\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, f.out);
      EXPECT_EQ(r.err.substr(0, f.err.size()), f.err) << r.err;
      EXPECT_NE(r.err.find(f.also), std::string::npos) << r.err;
      ExpectPreviousInPlace();
    }
  }

  // Publishes the checksum file, answers yes, and expects the published
  // build in place, runnable.
  // The new build has the previous one's permission bits (here 0755).
  void ExpectUpdate(const std::string& checksum, mode_t mode = 0755) {
    Publish(newBuild_, checksum);
    auto r = Run("y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Download URL is: " + URL() + "\n" + kPrompt + "downloading from " + URL() + "\n" +
                         "rename binary to " + exe_ + "_old\n" + "writing new file " + exe_ + "\n" + "deleting " +
                         exe_ + "_old\n" + "update successful\n");
    auto now = ReadFile(exe_);
    ASSERT_TRUE(now);
    EXPECT_TRUE(*now == newBuild_) << "the executable is not the published build";
    struct stat st;
    ASSERT_EQ(::stat(exe_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(Listing(), std::vector<std::string>{"morloctl"});
    auto version = Run("", {"version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "morloctl v1.8.3\n");
  }

  const std::string kUpToDate = "could not check if up-to-date (updating might resolve this issue): ";

  const testing::TestCA* ca_ = nullptr;
  TempDir dir_;
  UpdateServer server_;
  std::string exe_, original_, newBuild_, schemaURL_, downloadURL_;
  bool withoutHardLinks_ = false;
  struct stat before_ {};
};

TEST_F(SelfUpdate, ReplacesTheExecutableWithTheCheckedBuild) { ExpectUpdate(Hex(newBuild_) + "  morloctl\n"); }

// Whoever could run the previous build can run the new one; its owner
// always can. Set-user and set-group bits do not pass to a download.
TEST_F(SelfUpdate, TheNewBuildKeepsThePreviousPermissions) {
  struct Case {
    mode_t before, after;
  } cases[] = {{0711, 0711}, {0555, 0555}, {0015, 0115}, {04750, 0750}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.before);
    dir_.Write("morloctl", original_, static_cast<int>(c.before));
    ExpectUpdate(Hex(newBuild_) + "  morloctl\n", c.after);
  }
}

// Never up to date, but the download check reads the digest without the line feed.
TEST_F(SelfUpdate, ChecksumFileWithALineFeedStillUpdates) { ExpectUpdate(Hex(newBuild_) + "\n"); }

TEST_F(SelfUpdate, UpToDateWhenThePublishedDigestIsTheLocalOne) {
  Publish(newBuild_, Hex(original_) + "  morloctl\n");
  auto r = Run("y\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "Download URL is: " + URL() + "\nalready up-to-date");
  EXPECT_EQ(server_.Count(kBuildPath), 0u);
  ExpectPreviousInPlace();
}

// "a file holding only the digest and a line feed never matches, because the
// line feed stays part of the first piece"
TEST_F(SelfUpdate, ADigestWithOnlyALineFeedIsNeverUpToDate) {
  Publish(newBuild_, Hex(original_) + "\n");
  auto r = Run("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Download URL is: " + URL() + "\n" + kPrompt);
  ExpectPreviousInPlace();
}

// "An empty line means no, not yes, whatever the capital Y of the prompt
// suggests."
TEST_F(SelfUpdate, DeclinedAnswersEndQuietly) {
  for (std::string input : {"", "\n", " y\n", "yep\n", "y"}) {
    SCOPED_TRACE(::testing::PrintToString(input));
    auto r = Run(input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "Download URL is: " + URL() + "\n" + kPrompt);
  }
  EXPECT_EQ(server_.Count(kBuildPath), 0u);
  ExpectPreviousInPlace();
}

TEST_F(SelfUpdate, AcceptedAnswersGoOnToTheDownload) {
  // The download answers 404, so each accepted answer ends right after it.
  server_.Set(kBuildPath, {404, "<html>not here</html>", UpdateAnswer::kWhole, "text/html"});
  for (std::string input : {"y\n", "Y\n", "yes\n", "YES\n", "Yes\n"}) {
    SCOPED_TRACE(input);
    auto r = Run(input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Download URL is: " + URL() + "\n" + kPrompt + "downloading from " + URL() + "\n");
    EXPECT_EQ(r.err, "failed to download the new build: server answered 404 Not Found\n");
  }
  ExpectPreviousInPlace();
}

// An unreachable address: a bound socket that never listens refuses every
// connection for as long as it is held.
struct RefusingPort {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  RefusingPort() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  ~RefusingPort() { ::close(fd); }
};

TEST_F(SelfUpdate, SchemaFaults) {
  RefusingPort refusing;
  ASSERT_NE(refusing.port, 0);
  const std::string unreachable = "https://127.0.0.1:" + std::to_string(refusing.port) + "/url-schema.json";
  const std::string get = "could not get URL: Get \"" + SchemaURL() + "\": ";
  // "https://host" with user information: "https://user:<password>@host"; and
  // the test server's address as the authority's "user:password" part.
  auto withUser = [](const std::string& url, const std::string& password) {
    return std::string(url).insert(url.find("//") + 2, "user:" + password + "@");
  };
  auto withPassword = [](const std::string& base, const std::string& shown) {
    return base.substr(0, base.rfind(':') + 1) + shown;
  };
  auto answer = [&](int status, std::string body, UpdateAnswer::Kind kind = UpdateAnswer::kWhole) {
    return [=, this] { server_.Set("/url-schema.json", {status, body, kind, "text/html"}); };
  };
  ExpectFaults({
      {"unreachable", [&] { schemaURL_ = unreachable; }, "",
       "could not get URL: Get \"" + unreachable + "\": dial tcp 127.0.0.1:" + std::to_string(refusing.port) +
           ": connect: connection refused\n"},
      {"connection closed", answer(200, "", UpdateAnswer::kHangUp), "", get + "read: "},
      {"404", answer(404, "<html>gone</html>"), "", get + "server answered 404 Not Found\n"},
      {"500 with JSON", answer(500, "{}"), "", get + "server answered 500 Internal Server Error\n"},
      {"too large", answer(200, "{\"pad\": \"" + std::string(kSmallAnswer, 'x') + "\"}"), "",
       get + "read: body limit exceeded\n"},
      {"HTML", answer(200, "<html>hello</html>"), "",
       "could not get URL: invalid character '<' looking for beginning of value\n"},
      {"more placeholders than vars", [&] { Schema({{"url", "/%s/%s/%s/%s"}, {"vars", {"name", "OS", "ARCH"}}}); }, "",
       "could not get URL: url template \"" + server_.BaseURL() + "/%s/%s/%s/%s\" has 4 placeholders for 3 vars\n"},
      {"fewer placeholders than vars", [&] { Schema({{"url", "/%s/%s"}, {"vars", {"name", "OS", "ARCH"}}}); }, "",
       "could not get URL: url template \"" + server_.BaseURL() + "/%s/%s\" has 2 placeholders for 3 vars\n"},
      {"template naming another host", [&] { Schema({{"url", "@127.0.0.2/%s"}, {"vars", {"name"}}}); }, "",
       "could not get URL: download URL \"" + withPassword(server_.BaseURL(), "xxxxx") +
           "@127.0.0.2/morloctl\" is not on the download server " + server_.BaseURL() + "\n"},
      // A password in either address never shows.
      {"schema URL with a password", [&] { schemaURL_ = withUser(unreachable, "SECRETPW"); }, "",
       "could not get URL: Get \"" + withUser(unreachable, "xxxxx") + "\": dial tcp 127.0.0.1:" +
           std::to_string(refusing.port) + ": connect: connection refused\n"},
      {"schema answer 404 with a password", [&] {
         schemaURL_ = withUser(SchemaURL(), "SECRETPW");
         answer(404, "gone")();
       }, "", "could not get URL: Get \"" + withUser(SchemaURL(), "xxxxx") + "\": server answered 404 Not Found\n"},
      {"download URL with a password", [&] { downloadURL_ = withUser(server_.BaseURL(), "SECRETPW"); }, "",
       "could not get URL: download URL \"" + withUser(URL(), "xxxxx") + "\" is not on the download server " +
           withUser(server_.BaseURL(), "xxxxx") + "\n"},
      {"plain download URL with a password", [&] { downloadURL_ = withUser("http://h.example", "SECRETPW"); }, "",
       "could not get URL: download URL \"http://user:xxxxx@h.example\" is not an https URL\n"},
  });
}

TEST_F(SelfUpdate, ChecksumFaults) {
  const std::string get = kUpToDate + "could not retreive remote checksum: Get \"" + URL() + ".checksum\": ";
  const std::string out = "Download URL is: " + URL() + "\n";
  ExpectFaults({
      {"404", [&] { server_.Set(kBuildPath + ".checksum", {404, "<html>gone</html>"}); }, out,
       get + "server answered 404 Not Found\n"},
      {"connection closed", [&] { server_.Set(kBuildPath + ".checksum", {200, "", UpdateAnswer::kHangUp}); }, out,
       get + "read: "},
  });
}

TEST_F(SelfUpdate, DownloadFaults) {
  const std::string out = "Download URL is: " + URL() + "\n" + kPrompt + "downloading from " + URL() + "\n";
  const std::string other = Hex("another build");
  ExpectFaults({
      {"500", [&] { server_.Set(kBuildPath, {500, "oops"}); }, out,
       "failed to download the new build: server answered 500 Internal Server Error\n"},
      {"connection closed", [&] { server_.Set(kBuildPath, {200, "", UpdateAnswer::kHangUp}); }, out,
       "failed to connect to the server: Get \"" + URL() + "\": read: "},
      {"cut short", [&] { server_.Set(kBuildPath, {200, newBuild_, UpdateAnswer::kCutShort}); }, out,
       "failed to write the file: Download it manually from: " + URL() + "\nthe download broke off after ",
       " of " + std::to_string(newBuild_.size()) + " bytes: Get \"" + URL() + "\": read: "},
      // 512 MiB in pieces of 1 MiB, and on: refused at the bound, the download removed.
      {"endless", [&] { server_.Set(kBuildPath, {200, std::string(1 << 20, 'x'), UpdateAnswer::kEndless}); }, out,
       "failed to download the new build: it is larger than 512 MiB, far more than any build\n"},
      {"not matching its digest", [&] { Publish(newBuild_, other + "  morloctl\n"); }, out,
       "the download does not match its published checksum: its SHA-256 is " + Hex(newBuild_) +
           ", the published digest is \"" + other + "\"\n"},
  });
}

// A build goes in place only with a statement that a trusted key signed for
// this program, system and processor, its digest, and no older version.
TEST_F(SelfUpdate, StatementFaults) {
  const std::string out = "Download URL is: " + URL() + "\n" + kPrompt + "downloading from " + URL() + "\n";
  const std::string refused = "refusing the new build: ";
  auto signedWith = [&](testing::StatementOf of, std::string key = testing::TrustedSigningKey()) {
    of.build = newBuild_;
    return [=, this] { Statement(testing::SignedStatement(of, key)); };
  };
  const std::string good = testing::SignedStatement({.build = newBuild_});
  std::string tampered = good;
  tampered.replace(tampered.find("version 1.8.3"), 13, "version 1.8.4");
  std::string cutSignature = good.substr(0, good.rfind("signature ") + 20) + "\n";
  const std::string stranger = testing::NewSigningKey();
  const std::string strangerID = [&] {
    std::string t = testing::SignedStatement({.build = newBuild_}, stranger);
    return t.substr(t.find("\nkey ") + 5, 16);
  }();
  const std::string os = varToVal("OS", ""), arch = varToVal("ARCH", "");
  const std::string otherArch = arch == "amd64" ? "arm64" : "amd64";
  ExpectFaults({
      {"no statement", [&] { server_.Set(kBuildPath + ".sig", {404, "<html>gone</html>"}); }, out,
       refused + "it has no signed statement: Get \"" + URL() + ".sig\": server answered 404 Not Found\n"},
      {"connection closed", [&] { server_.Set(kBuildPath + ".sig", {200, "", UpdateAnswer::kHangUp}); }, out,
       refused + "its signed statement could not be downloaded: Get \"" + URL() + ".sig\": read: "},
      {"an HTML page", [&] { Statement("<html>\x1b[31mhello</html>\n"); }, out,
       refused + "its signed statement is malformed: its first line is not \"morloctl build statement 1\"\n"},
      {"a line too many", [&] { Statement(good + "extra 1\n"); }, out,
       refused + "its signed statement is malformed: it has 9 lines, not 8\n"},
      {"no last line feed", [&] { Statement(good.substr(0, good.size() - 1)); }, out,
       refused + "its signed statement is malformed: it does not end with a line feed\n"},
      {"a key no build trusts", signedWith({}, stranger), out,
       refused + "its statement is signed by the key " + strangerID + ", which this build does not trust\n"},
      {"changed after signing", [&] { Statement(tampered); }, out,
       refused + "the signature of its statement does not verify with the key " +
           good.substr(good.find("\nkey ") + 5, 16) + "\n"},
      {"signature cut short", [&] { Statement(cutSignature); }, out,
       refused + "the signature of its statement does not verify with the key "},
      {"another program", signedWith({.name = "morloctl-other"}), out,
       refused + "its statement is for the program \"morloctl-other\", not \"morloctl\"\n"},
      {"another processor", signedWith({.arch = otherArch}), out,
       refused + "its statement is for " + os + "/" + otherArch + ", not " + os + "/" + arch + "\n"},
      {"another system", signedWith({.os = "windows"}), out,
       refused + "its statement is for windows/" + arch + ", not " + os + "/" + arch + "\n"},
      {"an older version", signedWith({.version = "1.8.2"}), out,
       refused + "it is version 1.8.2, older than this one (v1.8.3)\n"},
      {"an older release candidate", signedWith({.version = "1.8.3-rc.1"}), out,
       refused + "it is version 1.8.3-rc.1, older than this one (v1.8.3)\n"},
      {"not a version", signedWith({.version = "latest"}), out,
       refused + "its signed statement is malformed: its version \"latest\" is no version\n"},
      {"another build's digest", signedWith({.sha256 = Hex("another build")}), out,
       refused + "its SHA-256 is " + Hex(newBuild_) + ", its signed statement says " + Hex("another build") + "\n"},
  });
}

// A key added to the keyring signs as well as the first; a newer version
// goes in place.
TEST_F(SelfUpdate, SignedByAnyTrustedKeyAndNewer) {
  for (const auto& [name, statement] : std::vector<std::pair<std::string, std::string>>{
           {"the second key", testing::SignedStatement({.build = newBuild_}, testing::TrustedSigningKey(2))},
           {"a newer version", testing::SignedStatement({.build = newBuild_, .version = "1.10.0"})},
       }) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(WriteFileAtomic(exe_, original_, 0755));
    Publish(newBuild_, Hex(newBuild_) + "  morloctl\n");
    Statement(statement);
    auto r = Run("y\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto now = ReadFile(exe_);
    EXPECT_TRUE(now && *now == newBuild_) << "the executable is not the published build";
  }
}

TEST(UpdaterPieces, VersionsInOrder) {
  struct Case {
    std::string a, b;
    std::optional<int> order;
  } cases[] = {
      {"1.8.3", "v1.8.3", 0},        {"1.8.2", "1.8.3", -1},      {"1.10.0", "1.9.9", 1},
      {"1.8", "1.8.0", 0},           {"1.8.3-rc.1", "1.8.3", -1}, {"1.8.3-rc.2", "1.8.3-rc.1", 1},
      {"1.8.3+build.7", "1.8.3", 0}, {"2", "1.99.99", 1},         {"latest", "1.8.3", std::nullopt},
      {"1..3", "1.8.3", std::nullopt}, {"1.8.3-", "1.8.3", std::nullopt}, {"", "1.8.3", std::nullopt},
      {"1.9999999999.0", "1.8.3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// The keys a build trusts are Ed25519 public keys; this one was made with
// the tests' two.
TEST(UpdaterPieces, TheBuiltInKeyring) {
  const auto& ring = Keyring::BuiltIn();
  ASSERT_TRUE(ring) << ring.error().What();
  EXPECT_EQ(ring->Size(), 2u);
  auto ec = Keyring::FromPEM({"-----BEGIN PUBLIC KEY-----\n"
                              "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEIrPHB6Ha+GypRviv0AXQPNOmhgMz\n"
                              "y8EslAJZRv99EK1eO5TdxoLPJ0dHf5wki720zPpi7GUag40+zvMFNn7x/Q==\n"
                              "-----END PUBLIC KEY-----\n"});
  ASSERT_FALSE(ec);
  EXPECT_EQ(ec.error().What(), "update key 1 of this build: not an Ed25519 key");
  auto junk = Keyring::FromPEM({"junk"});
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().What(), "update key 1 of this build: not a PEM public key");
}

// The names an update makes, renames or removes: the download made and
// named, a stale old name removed, the old name linked, the download renamed
// over the executable, the old name removed.
constexpr int kNameChanges = 6;

class KilledUpdate : public SelfUpdate, public ::testing::WithParamInterface<int> {};

// Killed as it is about to make, rename or remove its n-th name, an update
// leaves a whole build that runs at the executable's path (the previous one
// or the new one), the previous one at most also under the old name, and at
// most its own download, which the next update removes.
TEST_P(KilledUpdate, KilledAtAnyMomentLeavesNoStrayFile) {
  const int n = GetParam();
  if (auto made = testing::RunAndKillAtNameChange(Options("y\n"), n)) {
    ASSERT_TRUE(ReadFile(exe_).value_or("") == newBuild_) << "a whole run does not update";
    if (n <= kNameChanges) GTEST_SKIP() << "here an update makes " << *made << " name changes";
    return;
  }
  ASSERT_LE(n, kNameChanges) << "an update makes more name changes than are visited";

  auto now = ReadFile(exe_);
  ASSERT_TRUE(now) << now.error().What();
  EXPECT_TRUE(*now == original_ || *now == newBuild_) << "a build cut short at the executable's path";
  auto version = Run("", {"version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "morloctl v1.8.3\n");
  if (auto kept = ReadFile(exe_ + "_old")) {
    EXPECT_TRUE(*kept == original_);
  }
  const std::string download = ".morloctl.update-";
  int downloads = 0;
  for (const auto& name : Listing()) {
    if (name.starts_with(download) && name.size() == download.size() + 6) {
      ++downloads;
    } else {
      EXPECT_TRUE(name == "morloctl" || name == "morloctl_old") << name;
    }
  }
  EXPECT_LE(downloads, 1);

  auto next = Run("y\n");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_TRUE(ReadFile(exe_).value_or("") == newBuild_) << "the next update does not update";
  auto names = Listing();
  EXPECT_TRUE(names == std::vector<std::string>{"morloctl"} ||
              names == (std::vector<std::string>{"morloctl", "morloctl_old"}))
      << ::testing::PrintToString(names);
}

// Each name change on its own, and one past the last: that run is whole.
INSTANTIATE_TEST_SUITE_P(EveryNameChange, KilledUpdate, ::testing::Range(1, kNameChanges + 2),
                         [](const auto& info) { return "At" + std::to_string(info.param); });

// A build left under the old name is replaced; the downloads of updates that
// died go, and a live update's stays while its update holds it.
TEST_F(SelfUpdate, LeftoversOfEarlierUpdates) {
  dir_.Write("morloctl_old", "a stale build", 0755);
  dir_.Write(".morloctl.update-Ab12Zz", "half a build");
  std::string live = dir_.Write(".morloctl.update-LIVE01", "being downloaded");
  int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto r = Run("y\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadFile(exe_).value_or("") == newBuild_);
  EXPECT_EQ(Listing(), (std::vector<std::string>{".morloctl.update-LIVE01", "morloctl"}));
  ::close(held);
  // Any update run clears them, even one that ends at once.
  EXPECT_EQ(Run("").status, 0);
  EXPECT_EQ(Listing(), std::vector<std::string>{"morloctl"});
}

// Certificate settings that name something other than files of certificates
// are passed over rather than read: a FIFO (no writer ever comes), and /proc
// (its /proc/kmsg waits for the next kernel message). The authority in the
// other setting still counts.
TEST_F(SelfUpdate, CertificateSettingsThatNameNoFilesArePassedOver) {
  TempDir certs;
  certs.Write("ca.pem", ca_->caPem);
  const std::string fifo = certs.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TempDir fifoDir;
  ASSERT_EQ(::mkfifo((fifoDir.path() + "/ca.pem").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::optional<std::string> file, dir;
  } cases[] = {
      {"a FIFO as the file", fifo, certs.path()},
      {"a FIFO in a directory", ca_->caFile, fifoDir.path()},
      {"/proc as a directory", ca_->caFile, "/proc"},
      {"/proc and then the authority's directory", std::nullopt, "/proc:" + certs.path()},
      {"/proc/kmsg as the file", "/proc/kmsg", certs.path()},
  };
  Publish(newBuild_, Hex(original_) + "  morloctl\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto options = Options("");
    options.env["SSL_CERT_FILE"] = c.file;
    options.env["SSL_CERT_DIR"] = c.dir;
    // A safety net only: a run that waits on one of them would never end.
    options.timeoutSeconds = 30;
    auto r = RunProcess(options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Download URL is: " + URL() + "\nalready up-to-date");
  }
}

// A build left under the old name goes with any update run, even one that
// finds the build up to date.
TEST_F(SelfUpdate, AStaleOldBuildGoesWhenUpToDate) {
  dir_.Write("morloctl_old", "a stale build", 0755);
  Publish(newBuild_, Hex(original_) + "  morloctl\n");
  auto r = Run("");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Download URL is: " + URL() + "\nalready up-to-date");
  EXPECT_EQ(Listing(), std::vector<std::string>{"morloctl"});
}

// A reader of the output that goes away once the question is answered
// (`| head`) does not stop the update half way: it runs to its end, the old
// build removed, and then reports the output it could not write.
TEST_F(SelfUpdate, OutputClosedAfterTheAnswerStillFinishes) {
  TempDir pipes;
  auto options = Options("");
  // The shell reads the output up to the question, closes it, then answers.
  options.argv = {"/bin/sh", "-c",
                  "mkfifo \"$1/in\" \"$1/out\" || exit 90\n"
                  "\"$0\" version update <\"$1/in\" >\"$1/out\" &\n"
                  "exec 3>\"$1/in\" 4<\"$1/out\"\n"
                  "while IFS= read -r line <&4; do case $line in Do*) break;; esac; done\n"
                  "exec 4<&-\n"
                  "echo y >&3\n"
                  "exec 3>&-\n"
                  "wait $!\n"
                  "echo \"exit $?\" >&2\n",
                  exe_, pipes.path()};
  auto r = RunProcess(options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "error writing output\nexit 1\n");
  EXPECT_TRUE(ReadFile(exe_).value_or("") == newBuild_) << "the update stopped half way";
  EXPECT_EQ(Listing(), std::vector<std::string>{"morloctl"});
}

// Where the file system makes no hard links, the previous build is renamed
// to the old name before the new one takes its path, and the update ends as
// it does elsewhere.
TEST_F(SelfUpdate, WithoutHardLinksThePreviousBuildIsRenamedFirst) {
  withoutHardLinks_ = true;
  dir_.Write("morloctl_old", "a stale build", 0755);
  ExpectUpdate(Hex(newBuild_) + "  morloctl\n");
}

// Root is refused writes in a directory marked immutable, which makes the
// executable's directory unwritable for the test as it is for a user.
class ImmutableDir {
 public:
  explicit ImmutableDir(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY)) {
    if (fd_ < 0 || ::ioctl(fd_, FS_IOC_GETFLAGS, &flags_) != 0) return;
    int flags = flags_ | FS_IMMUTABLE_FL;
    set_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ~ImmutableDir() {
    if (set_) ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool Set() const { return set_; }

 private:
  int fd_;
  int flags_ = 0;
  bool set_ = false;
};

TEST_F(SelfUpdate, UnwritableDirectoryFailsAtTheCreateStep) {
  ImmutableDir immutable(dir_.path());
  if (!immutable.Set()) {
    GTEST_SKIP() << "cannot mark " << dir_.path()
                 << " immutable (needs CAP_LINUX_IMMUTABLE and a file system with the flag), and as root no "
                    "permission bits would refuse the write";
  }
  auto r = Run("y\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Download URL is: " + URL() + "\n" + kPrompt + "downloading from " + URL() + "\n");
  EXPECT_EQ(r.err, "failed to create the file: open " + dir_.path() + "/.morloctl.update-*: operation not permitted\n");
  EXPECT_EQ(server_.Count(kBuildPath), 0u);
  ExpectPreviousInPlace();
}

}  // namespace
}  // namespace morlo::updater
