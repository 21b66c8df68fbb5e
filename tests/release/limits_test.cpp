// The binary under limits on its resources (ulimit) and a seccomp profile
// that refuses clone3: an answer or a clear error, never a signal or a hang.

#include "release.h"

namespace morlo {
namespace {

using namespace release;

// How a run of the binary is limited: bash's ulimit options ("-v 140000",
// "-n 6"), as an unprivileged user, under a wrapper program.
struct Limited {
  std::string ulimit = "";
  // A user id no other process has, so that only the run's own processes
  // and threads count against ulimit -u.
  bool unprivileged = false;
  Lines wrapper = {};
};

// The binary under those limits, with an environment of HOME (the work
// directory) and `env` alone. Unprivileged, it runs as a copy in the work
// directory, which that user owns (the build tree may be closed to it). A
// run that hangs fails at the time limit, a safety net only.
ProcessResult RunLimited(const TempDir& work, const Limited& how, const Lines& args,
                         const std::map<std::string, std::string>& env = {}) {
  const std::string path = Environment::Process().Get("PATH");
  Lines line = {LookPath("env", path).value_or("/usr/bin/env"), "-i", "HOME=" + work.path(), "PATH=/usr/bin:/bin"};
  for (const auto& [name, value] : env) line.push_back(name + "=" + value);
  line.insert(line.end(), {LookPath("bash", path).value_or("/bin/bash"), "-c",
                           (how.ulimit.empty() ? "" : "ulimit " + how.ulimit + " && ") + "exec \"$@\"", "bash"});
  std::string binary = MORLOCTL_BINARY;
  if (how.unprivileged) {
    uid_t user = 1000000 + static_cast<uid_t>(::getpid()) % 1000000;
    binary = work.path() + "/morloctl";
    if (!FileExists(binary)) fs::copy_file(MORLOCTL_BINARY, binary);
    for (const auto& e : fs::recursive_directory_iterator(work.path())) EXPECT_EQ(::lchown(e.path().c_str(), user, user), 0);
    EXPECT_EQ(::chown(work.path().c_str(), user, user), 0);
    std::string id = std::to_string(user);
    line.insert(line.end(), {LookPath("setpriv", path).value_or("setpriv"), "--reuid=" + id, "--regid=" + id,
                             "--clear-groups"});
  }
  line.insert(line.end(), how.wrapper.begin(), how.wrapper.end());
  line.push_back(binary);
  line.insert(line.end(), args.begin(), args.end());
  ProcessOptions options;
  options.argv = std::move(line);
  options.cwd = work.path();
  options.timeoutSeconds = 120;
  return RunProcess(options);
}

ProcessResult RunLimited(const TempDir& work, int kib, const Lines& args) {
  return RunLimited(work, Limited{.ulimit = "-v " + std::to_string(kib)}, args);
}

// Below the address space it needs the binary does not start: a clear error
// and exit status 1, never a signal or a hang.
TEST(ReleaseLimits, BelowTheAddressSpaceItNeedsItDoesNotStart) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
#endif
  TempDir work;
  for (int kib : {28000, 40000, 50000, 60000, 70000, 80000}) {
    for (const auto& args : {Lines{"version"}, Lines{"--help"}, Lines{"--server", "127.0.0.1:1", "get", "apps"}}) {
      SCOPED_TRACE(std::to_string(kib) + " KiB: " + Join(args, " "));
      auto r = RunLimited(work, kib, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: the address space is limited (ulimit -v) to less than the 131072 KiB morloctl needs\n");
    }
  }
  EXPECT_EQ(RunLimited(work, 140000, {"version"}).out, kVersionLine);
}

// Above it, memory that runs out (a large application file read under a
// tight limit) ends in an error, wherever it runs out: never an abort or a
// crash of the allocator.
TEST(ReleaseLimits, MemoryRunningOutIsAnError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
#endif
  TempDir work;
  std::string entries = "env:\n";
  for (int i = 0; i < 390000; ++i) entries += "- name: V" + std::to_string(i) + "\n  value: x\n";
  work.Write("morlo.yaml", entries);
  for (int kib : {140000, 175000}) {
    SCOPED_TRACE(kib);
    auto r = RunLimited(work, kib, {"--server", "127.0.0.1:1", "--insecure", "--container-registry", "reg.example/ci",
                                    "push", "-r", "a/b", "-b", "main", "-c", "0123456789abcdef0123456789abcdef01234567",
                                    "-f", "morlo.yaml"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "Error: out of memory\n");
  }
}

// The stand-in platform over TLS for a limited run: its CA file in the work
// directory, where an unprivileged user can read it, and its identity
// provider. Each run starts from no token cache.
struct LimitedPlatform {
  SmallPlatform platform;
  TempDir work;
  std::map<std::string, std::string> env;
  LimitedPlatform() {
    fs::copy_file(testing::TestCertificates().caFile, work.path() + "/ca.pem");
    env = {{"SSL_CERT_FILE", work.path() + "/ca.pem"}, {"MORLOCTL_IDP_URL", platform.idp.BaseURL()}};
  }
  Lines GetApps() const {
    return {"--server", platform.api.Address(), "--username", "ci-bot", "--password", "s3cret", "get", "apps"};
  }
  ProcessResult Run(const Limited& how, const Lines& args) {
    fs::remove_all(work.path() + "/.config");
    return RunLimited(work, how, args, env);
  }
};

// Out of descriptors (ulimit -n), an API command ends in an error that says
// so: gRPC would abort where it cannot have the ones it takes as it starts.
// With a few more, whatever runs out first is said in one line; with
// enough, the command works.
TEST(ReleaseLimits, DescriptorsRunningOutIsAnError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers' runtime takes descriptors of its own";
#endif
  LimitedPlatform p;
  for (int files = 3; files <= 14; ++files) {
    SCOPED_TRACE("ulimit -n " + std::to_string(files));
    auto r = p.Run({.ulimit = "-n " + std::to_string(files)}, p.GetApps());
    if (files <= 6) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "cannot connect to the API server: too many open files\n");
    } else if (r.status != 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(ToLower(r.err), HasSubstr("too many open files")) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    if (r.status == 0) EXPECT_THAT(r.out, HasSubstr("gravelo-beta"));
    else EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(p.Run({.ulimit = "-n 64"}, p.GetApps()).status, 0);
}

// A thread that cannot start (ulimit -u, for an unprivileged user) ends the
// command with an error: gRPC would wait for ever for it. With enough, the
// same user's command works.
TEST(ReleaseLimits, ThreadsRunningOutIsAnError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build is no static program: its threads start through the system's C library";
#endif
  if (geteuid() != 0) GTEST_SKIP() << "running as a user of its own needs root";
  LimitedPlatform p;
  for (int processes : {1, 3, 6}) {
    SCOPED_TRACE("ulimit -u " + std::to_string(processes));
    auto r = p.Run({.ulimit = "-u " + std::to_string(processes), .unprivileged = true}, p.GetApps());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot start a thread: resource temporarily unavailable\n");
  }
  auto enough = p.Run({.ulimit = "-u 200", .unprivileged = true}, p.GetApps());
  EXPECT_EQ(enough.status, 0) << enough.err;
  EXPECT_THAT(enough.out, HasSubstr("gravelo-beta"));
}

// Under a stack limit (ulimit -s) below what start-up needs, the binary does
// not start, with a clear error; above it every command works, however
// little that is: threads get stacks of their own size, and main runs on
// one of the usual size.
TEST(ReleaseLimits, AStackLimitIsEnoughOrAnError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers' runtime needs a larger stack than these limits";
#endif
  LimitedPlatform p;
  for (int kib : {12, 32, 63}) {
    SCOPED_TRACE(kib);
    auto r = p.Run({.ulimit = "-s " + std::to_string(kib)}, {"version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: the stack is limited (ulimit -s) to less than the 64 KiB morloctl needs\n");
  }
  p.work.Write("config.yaml",
               "current-endpoint: prod\nendpoints:\n- name: prod\n  domain: api.morlo.test:443\n  registry: "
               "reg.morlo.test\n");
  for (int kib : {64, 80, 1024}) {
    SCOPED_TRACE(kib);
    std::string limit = "-s " + std::to_string(kib);
    auto endpoint = p.Run({.ulimit = limit}, {"get-endpoint"});
    EXPECT_EQ(endpoint.status, 0) << endpoint.err;
    EXPECT_EQ(endpoint.out, "Name: prod\nDomain: api.morlo.test:443\nRegistry: reg.morlo.test");
    auto get = p.Run({.ulimit = limit}, p.GetApps());
    EXPECT_EQ(get.status, 0) << get.err;
    EXPECT_THAT(get.out, HasSubstr("gravelo-beta"));
  }
}

// In a container whose seccomp profile refuses clone3 with EPERM (container
// runtimes before 2021), API commands work: threads start through clone.
TEST(ReleaseLimits, ACommandWorksWhereClone3IsRefused) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizer build is no static program: its threads start through the system's C library";
#endif
  LimitedPlatform p;
  // The filter holds: another program cannot start a thread under it.
  auto python = Exec({REFUSE_CLONE3_BINARY, LookPath("python3", Environment::Process().Get("PATH")).value_or("python3"),
                      "-c", "import threading; threading.Thread(target=print).start()"});
  EXPECT_NE(python.status, 0);
  EXPECT_THAT(python.err, HasSubstr("can't start new thread"));

  Limited refused{.wrapper = {REFUSE_CLONE3_BINARY}};
  auto get = p.Run(refused, p.GetApps());
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_THAT(get.out, HasSubstr("gravelo-beta"));
  // The editor starts as a process through the same call (posix_spawn).
  ::norvek::morlo::api::Namespace ns;
  ns.set_name("brova-prod");
  p.platform.api.AddNamespace(ns);
  ::norvek::morlo::api::Deployment deployment;
  deployment.set_namespace_("brova-prod");
  deployment.set_name("gravelo-beta");
  deployment.set_app_namespace("brova-app");
  deployment.set_app_name("gravelo-beta");
  p.platform.api.AddDeployment(deployment);
  p.env["EDITOR"] = "true";  // saves the document unchanged
  auto edit = p.Run(refused, {"--server", p.platform.api.Address(), "--username", "ci-bot", "--password", "s3cret",
                              "edit", "brova-prod/gravelo-beta"});
  EXPECT_EQ(edit.status, 0) << edit.err;
  EXPECT_EQ(edit.err, "");
  auto yaml = p.Run(refused, {"--server", p.platform.api.Address(), "--username", "ci-bot", "--password", "s3cret",
                              "get", "deployments", "-o", "yaml"});
  EXPECT_EQ(yaml.status, 0) << yaml.err;
  EXPECT_THAT(yaml.out, HasSubstr("kind: Deployment"));
}

// Memory running out while a large list comes in (the sandbox of 200,000
// deployments, which the command needs about 1 GB for) ends in the error,
// in every output format: gRPC uses what malloc returns unchecked.
TEST(ReleaseLimits, MemoryRunningOutDuringALargeGetIsAnError) {
#ifdef MORLO_SANITIZE
  GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
#endif
  TempDir work;
  // The sandbox in a network namespace of its own; its first line of output
  // comes after it has written its environment.
  std::string script =
      "set -e\n"
      "ip link set lo up\n"
      "mkfifo sandbox.out\n"
      "\"$1\" --env-file sandbox.env --deployments 200000 >sandbox.out 2>sandbox.err &\n"
      "trap 'kill $!' EXIT\n"
      "exec 3<sandbox.out\n"
      "read -r started <&3\n"
      ". ./sandbox.env\n"
      "set +e\n"
      "for format in table json yaml; do\n"
      "  if [ $format = table ]; then set --; else set -- -o $format; fi\n"
      "  (ulimit -v 600000 && exec env -i HOME=\"$PWD\" SSL_CERT_FILE=\"$SSL_CERT_FILE\" "
      "MORLOCTL_IDP_URL=\"$MORLOCTL_IDP_URL\" \"$MORLOCTL_BINARY\" --server \"$MORLOCTL_SANDBOX_SERVER\" "
      "--username \"$MORLOCTL_SANDBOX_USERNAME\" --password \"$MORLOCTL_SANDBOX_PASSWORD\" get deployments \"$@\") "
      ">/dev/null 2>$format.err\n"
      "  echo \"$format $?\"\n"
      "done\n";
  ProcessOptions options;
  options.argv = {LookPath("unshare", Environment::Process().Get("PATH")).value_or("unshare"), "-n", "sh", "-c", script,
                  "-", SANDBOX_BINARY};
  options.env = {{"MORLOCTL_BINARY", MORLOCTL_BINARY}};
  options.cwd = work.path();
  options.timeoutSeconds = 300;
  auto run = RunProcess(options);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "table 1\njson 1\nyaml 1\n");
  for (const std::string format : {"table", "json", "yaml"}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(work.Read(format + ".err"), "Error: out of memory\n");
  }
}

}  // namespace
}  // namespace morlo
