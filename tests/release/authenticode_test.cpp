// The Windows builds signed with Authenticode when the release is given a
// code-signing certificate: the signed program is what ships (laid out for
// the self-update, in its checksum, in the zip), osslsigncode accepts its
// signature, wine still runs it, and two releases sign the same bytes; a
// certificate the release cannot sign with is refused before anything is
// written. Without a certificate the builds ship as they were built.

#include <ctime>
#include <mutex>

#include "net/http_server.h"
#include "release.h"
#include "testing/wine.h"

namespace morlo {
namespace {

using namespace release;
using Variables = std::map<std::string, std::optional<std::string>>;

const std::string kPassphrase = "kortelo-vinu-4417";

// Runs openssl, which must succeed.
void Openssl(Lines args) {
  args.insert(args.begin(), "openssl");
  auto r = Exec(args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// A throwaway authority and the certificates it signed: one for code
// signing, one for TLS servers, one for a timestamp server. Their keys are
// RSA ones, whose signatures come out the same on each run (ECDSA's do not).
// The signing certificates come with their keys and the authority in
// PKCS#12 files, with the passphrase and without.
class CodeSigning {
 public:
  CodeSigning() {
    Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", Path("ca.key"), "-out", CaFile(), "-days",
             "2", "-subj", "/CN=Morlo Throwaway Root", "-addext", "basicConstraints=critical,CA:true", "-addext",
             "keyUsage=critical,keyCertSign"});
    Leaf("signer", "Morlo Throwaway Signer", "codeSigning", 1);
    Leaf("server", "Morlo Throwaway Server", "serverAuth", 2);
    Leaf("tsa", "Morlo Throwaway Timestamps", "critical,timeStamping", 3);
    dir_.Write("passphrase", kPassphrase + "\n", 0600);
    for (const std::string name : {"signer", "server"})
      Openssl({"pkcs12", "-export", "-in", Path(name + ".pem"), "-inkey", Path(name + ".key"), "-certfile", CaFile(),
               "-out", Path(name + ".p12"), "-passout", "file:" + Path("passphrase")});
    Openssl({"pkcs12", "-export", "-in", Path("signer.pem"), "-inkey", Path("signer.key"), "-certfile", CaFile(),
             "-out", Path("signer-open.p12"), "-passout", "pass:"});
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string CaFile() const { return Path("ca.pem"); }
  // The release's variables: the certificate with its passphrase, and no
  // timestamp server.
  Variables Env(const std::string& p12 = "signer.p12") const {
    return {{"MORLO_WINDOWS_SIGNING_CERT", Path(p12)},
            {"MORLO_WINDOWS_SIGNING_PASSWORD_FILE", Path("passphrase")},
            {"MORLO_WINDOWS_TIMESTAMP_URL", std::nullopt}};
  }

 private:
  void Leaf(const std::string& name, const std::string& subject, const std::string& usage, int serial) {
    std::string ext = dir_.Write(name + ".ext", "basicConstraints=CA:false\nkeyUsage=critical,digitalSignature\n"
                                                "extendedKeyUsage=" + usage + "\n");
    Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", Path(name + ".key"), "-out", Path(name + ".csr"),
             "-subj", "/CN=" + subject});
    Openssl({"x509", "-req", "-in", Path(name + ".csr"), "-CA", CaFile(), "-CAkey", Path("ca.key"), "-set_serial",
             std::to_string(serial), "-days", "2", "-extfile", ext, "-out", Path(name + ".pem")});
  }
  TempDir dir_;
};

const CodeSigning& ThePki() {
  static CodeSigning pki;
  return pki;
}

// scripts/release --package of the build machine's binary and the Windows
// builds given, into out, with the signing variables (the others unset).
ProcessResult Package(const std::string& out, Variables env) {
  Lines line = {MORLO_SOURCE_DIR "/scripts/release", "--package", MORLOCTL_BINARY};
  for (const auto& b : kWindowsBuilds)
    if (!b.binary.empty()) line.push_back(b.binary);
  line.push_back(out);
  for (const std::string name :
       {"MORLO_WINDOWS_SIGNING_CERT", "MORLO_WINDOWS_SIGNING_PASSWORD_FILE", "MORLO_WINDOWS_TIMESTAMP_URL"})
    env.try_emplace(name, std::nullopt);
  env.try_emplace("MORLO_DEB_COMPRESSOR", "gzip");
  return Exec(line, env);
}

// Two releases signed with the throwaway certificate, in two directories
// and two time zones; made once for all the tests.
struct Signed {
  TempDir dir;
  std::string first = dir.path() + "/first", second = dir.path() + "/elsewhere/second";
  ProcessResult made = Package(first, ThePki().Env());
  ProcessResult again = Package(second, [] {
    auto env = ThePki().Env();
    env["TZ"] = "Pacific/Kiritimati";
    return env;
  }());
};

const Signed& TheSigned() {
  static Signed s;
  EXPECT_EQ(s.made.status, 0) << s.made.out << s.made.err;
  EXPECT_EQ(s.again.status, 0) << s.again.out << s.again.err;
  return s;
}

// The commit's date as osslsigncode shows a signing time.
std::string CommitTime() {
  std::string epoch = Environment::Process().Get("SOURCE_DATE_EPOCH");
  if (epoch.empty()) epoch = std::string(TrimSpace(Exec({"git", "-C", MORLO_SOURCE_DIR, "log", "-1", "--format=%ct"}).out));
  std::time_t t = std::stoll(epoch);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%b %e %H:%M:%S %Y GMT", &tm);
  return text;
}

ProcessResult Verify(const std::string& program, Lines options = {}) {
  Lines line = {"osslsigncode", "verify"};
  line.insert(line.end(), options.begin(), options.end());
  line.insert(line.end(), {"-in", program});
  return Exec(line);
}

class SignedBuild : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override { SKIP_WITHOUT(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(ReleaseAuthenticode, SignedBuild, ::testing::ValuesIn(kWindowsBuilds),
                         [](const auto& info) { return info.param.os + "_" + info.param.arch; });

TEST_P(SignedBuild, OsslsigncodeAcceptsTheSignatureOfTheAuthority) {
  const Signed& s = TheSigned();
  ASSERT_EQ(s.made.status, 0);
  std::string program = s.first + "/" + GetParam().Path();
  auto verified = Verify(program, {"-CAfile", ThePki().CaFile()});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  for (const std::string& says : Lines{"Message digest algorithm  : SHA256", "Subject: /CN=Morlo Throwaway Signer", "Text description: morloctl",
        "URL description: https://morlo.norvek.io", "Signing time: " + CommitTime() + "\n",
        "Timestamp is not available", "Signature verification: ok", "Number of verified signatures: 1"})
    EXPECT_THAT(verified.out, HasSubstr(says));
  // Trusted through the throwaway authority alone: the machine's store does
  // not know it.
  auto untrusted = Verify(program);
  EXPECT_NE(untrusted.status, 0) << untrusted.out;
  EXPECT_THAT(s.made.err, HasSubstr("release: signing the windows-" + GetParam().arch +
                                    " build (Authenticode, SHA-256) ... "));
}

TEST_P(SignedBuild, TheSignedProgramIsWhatShips) {
  const Build& b = GetParam();
  const Signed& s = TheSigned();
  ASSERT_EQ(s.made.status, 0);
  std::string program = Slurp(s.first + "/" + b.Path());
  EXPECT_FALSE(program == Slurp(b.binary)) << "the build shipped unsigned";
  EXPECT_TRUE(FromZip(s.first + "/" + b.Zip(), "morloctl.exe") == program) << "the zip holds another program";
  struct stat st {};
  ASSERT_EQ(::stat((s.first + "/" + b.Path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(Slurp(s.first + "/" + b.Path() + ".checksum"), Digest(s.first + "/" + b.Path()) + " morloctl\n");
  std::string sums = Slurp(s.first + "/SHA256SUMS");
  for (const std::string& file : {b.Path(), b.Zip()})
    EXPECT_THAT(sums, HasSubstr("\n" + Digest(s.first + "/" + file) + "  " + file + "\n")) << sums;
}

TEST_P(SignedBuild, ASecondReleaseSignsTheSameBytes) {
  const Build& b = GetParam();
  const Signed& s = TheSigned();
  ASSERT_EQ(s.made.status, 0);
  ASSERT_EQ(s.again.status, 0);
  for (const std::string& file : {b.Path(), b.Path() + ".checksum", b.Zip()}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(Slurp(s.first + "/" + file) == Slurp(s.second + "/" + file)) << "differs from the first";
  }
  EXPECT_TRUE(Slurp(s.first + "/SHA256SUMS") == Slurp(s.second + "/SHA256SUMS"));
}

TEST_P(SignedBuild, RunsUnderWineAndPrintsItsVersion) {
  const Build& b = GetParam();
  const Signed& s = TheSigned();
  ASSERT_EQ(s.made.status, 0);
  ASSERT_EQ(testing::WineMissing(), "");
  if (b.arch == "386") {
    ASSERT_EQ(testing::Wine32Missing(), "") << "a 32-bit build is given, but 32-bit wine cannot run it";
  }
  TempDir dir;
  std::string exe = dir.Write("morloctl.exe", FromZip(s.first + "/" + b.Zip(), "morloctl.exe"), 0755);
  testing::WineOptions run;
  run.argv = {exe, "version"};
  // No default address of the identity provider or the update server.
  run.env = {{"MORLOCTL_IDP_URL", "https://127.0.0.1:1"},
             {"MORLOCTL_UPDATE_SCHEMA_URL", "https://127.0.0.1:1/"},
             {"MORLOCTL_DOWNLOAD_URL", "https://127.0.0.1:1"}};
  run.timeoutSeconds = 120;
  auto version = testing::RunWindows(run);
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, kVersionLine);
}

TEST(ReleaseAuthenticode, WithoutACertificateTheBuildsShipAsBuilt) {
  if (kWindowsAmd64.binary.empty() && kWindows386.binary.empty()) GTEST_SKIP() << "no Windows build given";
  TempDir dir;
  auto made = Package(dir.path() + "/dist", {});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  EXPECT_THAT(made.err, HasSubstr("release: the Windows builds are not signed (MORLO_WINDOWS_SIGNING_CERT is not set: "
                                  "it names the code-signing certificate, a PKCS#12 file)\n"));
  EXPECT_THAT(made.err, Not(HasSubstr("release: signing")));
  for (const auto& b : kWindowsBuilds) {
    if (b.binary.empty()) continue;
    SCOPED_TRACE(b.Platform());
    std::string program = dir.path() + "/dist/" + b.Path();
    EXPECT_TRUE(Slurp(program) == Slurp(b.binary));
    EXPECT_TRUE(FromZip(dir.path() + "/dist/" + b.Zip(), "morloctl.exe") == Slurp(b.binary));
    auto verified = Verify(program);
    EXPECT_NE(verified.status, 0);
    EXPECT_THAT(verified.out + verified.err, HasSubstr("No signature found"));
  }
}

// An RFC 3161 timestamp server on 127.0.0.1: openssl ts answers each query
// with the throwaway timestamp certificate, or the server refuses them all.
class TimestampServer {
 public:
  explicit TimestampServer(bool refuse = false) : refuse_(refuse) {
    dir_.Write("serial", "01\n");
    config_ = dir_.Write("tsa.cnf", "[ tsa ]\ndefault_tsa = tsa_config\n[ tsa_config ]\nserial = " + dir_.path() +
                                        "/serial\ncrypto_device = builtin\nsigner_digest = sha256\n"
                                        "default_policy = 1.2.3.4.1\ndigests = sha256, sha384, sha512, sha1\n"
                                        "accuracy = secs:1\nordering = no\ntsa_name = no\n"
                                        "ess_cert_id_chain = no\ness_cert_id_alg = sha256\n");
    auto listener = auth::Listener::Listen("127.0.0.1", 0);
    if (!listener) throw std::runtime_error(listener.error().What());
    server_ = std::make_unique<auth::HttpServer>(std::move(*listener),
                                                 [this](const auth::ServerRequest& r) { return Answer(r); });
    if (auto started = server_->Start(); !started) throw std::runtime_error(started.error().What());
  }
  ~TimestampServer() { (void)server_->Shutdown(); }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(server_->Port()) + "/tsa"; }
  int Queries() const {
    std::lock_guard lock(mu_);
    return queries_;
  }

 private:
  auth::ServerResponse Answer(const auth::ServerRequest& request) {
    std::lock_guard lock(mu_);
    auth::ServerResponse response;
    if (request.method != "POST" || request.Header("Content-Type") != "application/timestamp-query" || refuse_) {
      response.status = refuse_ ? 503 : 400;
      return response;
    }
    std::string query = dir_.Write("query.tsq", request.body);
    std::string reply = dir_.path() + "/reply.tsr";
    const CodeSigning& pki = ThePki();
    auto made = Exec({"openssl", "ts", "-reply", "-config", config_, "-queryfile", query, "-inkey", pki.Path("tsa.key"),
                      "-signer", pki.Path("tsa.pem"), "-chain", pki.CaFile(), "-out", reply});
    if (made.status != 0) {
      response.status = 500;
      return response;
    }
    ++queries_;
    response.headers.emplace_back("Content-Type", "application/timestamp-reply");
    response.body = Slurp(reply);
    return response;
  }

  const bool refuse_;
  TempDir dir_;
  std::string config_;
  mutable std::mutex mu_;
  int queries_ = 0;
  std::unique_ptr<auth::HttpServer> server_;
};

TEST(ReleaseAuthenticode, TimestampedByTheServerGiven) {
  if (kWindowsAmd64.binary.empty() && kWindows386.binary.empty()) GTEST_SKIP() << "no Windows build given";
  TimestampServer tsa;
  TempDir dir;
  // The certificate without a passphrase needs no file of it.
  auto env = ThePki().Env("signer-open.p12");
  env["MORLO_WINDOWS_SIGNING_PASSWORD_FILE"] = std::nullopt;
  env["MORLO_WINDOWS_TIMESTAMP_URL"] = tsa.URL();
  auto made = Package(dir.path() + "/dist", env);
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  int signed_ = 0;
  for (const auto& b : kWindowsBuilds) {
    if (b.binary.empty()) continue;
    SCOPED_TRACE(b.Platform());
    ++signed_;
    EXPECT_THAT(made.err, HasSubstr("release: signing the " + b.Platform() +
                                    " build (Authenticode, SHA-256, timestamped by " + tsa.URL() + ") ... "));
    auto verified = Verify(dir.path() + "/dist/" + b.Path(), {"-CAfile", ThePki().CaFile(), "-TSA-CAfile", ThePki().CaFile()});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_THAT(verified.out, HasSubstr("Timestamp Server Signature verification: ok"));
    EXPECT_THAT(verified.out, HasSubstr("Signature verification: ok"));
  }
  // Once for the check before anything is written, then once a build.
  EXPECT_EQ(tsa.Queries(), 1 + signed_);
}

// What the release refuses: each case exits 1 with its reason, before
// anything is written, and without a secret in what it says.
TEST(ReleaseAuthenticode, RefusesACertificateItCannotSignWith) {
  if (kWindowsAmd64.binary.empty() && kWindows386.binary.empty()) GTEST_SKIP() << "no Windows build given";
  const CodeSigning& pki = ThePki();
  TempDir dir;
  std::string wrong = dir.Write("wrong-passphrase", "lorvani-gest-0021\n", 0600);
  TimestampServer refusing(/*refuse=*/true);
  struct Case {
    std::string name;
    Variables env;
    Lines says;
  };
  auto with = [&](Variables changes, const std::string& p12 = "signer.p12") {
    auto env = pki.Env(p12);
    for (const auto& [k, v] : changes) env[k] = v;
    return env;
  };
  const std::string cert = "MORLO_WINDOWS_SIGNING_CERT=" + pki.Path("signer.p12");
  const std::vector<Case> cases = {
      {"NoSuchCertificate", with({{"MORLO_WINDOWS_SIGNING_CERT", dir.path() + "/none.p12"}}),
       {"release: MORLO_WINDOWS_SIGNING_CERT=" + dir.path() + "/none.p12: no such readable file\n"}},
      {"CertificateIsADirectory", with({{"MORLO_WINDOWS_SIGNING_CERT", dir.path()}}),
       {"release: MORLO_WINDOWS_SIGNING_CERT=" + dir.path() + ": no such readable file\n"}},
      {"NoSuchPassphraseFile", with({{"MORLO_WINDOWS_SIGNING_PASSWORD_FILE", dir.path() + "/none"}}),
       {"release: MORLO_WINDOWS_SIGNING_PASSWORD_FILE=" + dir.path() + "/none: no such readable file\n"}},
      {"WrongPassphrase", with({{"MORLO_WINDOWS_SIGNING_PASSWORD_FILE", wrong}}),
       {"\nrelease: " + cert + ": the passphrase in MORLO_WINDOWS_SIGNING_PASSWORD_FILE=" + wrong +
        " does not open it\n"}},
      {"NoPassphrase", with({{"MORLO_WINDOWS_SIGNING_PASSWORD_FILE", std::nullopt}}),
       {"\nrelease: " + cert +
        " needs a passphrase: name a file holding it in MORLO_WINDOWS_SIGNING_PASSWORD_FILE\n"}},
      {"NotForCodeSigning", with({}, "server.p12"),
       {"\nrelease: MORLO_WINDOWS_SIGNING_CERT=" + pki.Path("server.p12") +
        ": the certificate of CN=Morlo Throwaway Server is not for code signing (its extended key usage: TLS Web "
        "Server Authentication)\n"}},
      {"NoPkcs12File", with({{"MORLO_WINDOWS_SIGNING_CERT", pki.CaFile()}}),
       {"\nrelease: osslsigncode cannot sign with MORLO_WINDOWS_SIGNING_CERT=" + pki.CaFile() + ":\n",
        "Failed to extract PKCS#12 data: " + pki.CaFile() + "\n"}},
      {"TimestampServerNotHttp", with({{"MORLO_WINDOWS_TIMESTAMP_URL", "ftp://127.0.0.1/tsa"}}),
       {"release: MORLO_WINDOWS_TIMESTAMP_URL=ftp://127.0.0.1/tsa is no http:// or https:// address\n"}},
      // Nothing listens on port 1 in the test's network namespace. The
      // address's password is never shown.
      {"TimestampServerAbsent", with({{"MORLO_WINDOWS_TIMESTAMP_URL", "http://morlo:s3cret-tsa@127.0.0.1:1/tsa"}}),
       {"release: checking the code-signing certificate in " + pki.Path("signer.p12") +
            " and the timestamp server http://127.0.0.1:1/tsa ... \n",
        "\nrelease: the timestamp server http://127.0.0.1:1/tsa gave no timestamp:\n",
        "RFC 3161 timestamping failed\n"}},
      {"TimestampServerRefuses", with({{"MORLO_WINDOWS_TIMESTAMP_URL", refusing.URL()}}),
       {"\nrelease: the timestamp server " + refusing.URL() + " gave no timestamp:\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A release made before stays as it was.
    std::string out = dir.path() + "/dist";
    dir.Write("dist/earlier", "a release made before\n");
    auto r = Package(out, c.env);
    EXPECT_EQ(r.status, 1);
    for (const auto& says : c.says) EXPECT_THAT(r.err, HasSubstr(says));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("Succeeded")));
    for (const std::string& secret : Lines{kPassphrase, "lorvani-gest", "s3cret-tsa"})
      EXPECT_THAT(r.out + r.err, Not(HasSubstr(secret)));
    EXPECT_TRUE(FileExists(out + "/earlier"));
    EXPECT_FALSE(FileExists(out + "/SHA256SUMS"));
    EXPECT_FALSE(FileExists(out + "/url-schema.json"));
  }
}

}  // namespace
}  // namespace morlo
