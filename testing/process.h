#pragma once
// Runs a program as a child process with a chosen environment, working
// directory and standard input, and captures its output: the real binary
// in end-to-end tests, real shells and browsers elsewhere (POSIX). On every
// system: temporary directories and the process environment.

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace morlo::testing {

#if !defined(_WIN32)
// Processes, signals, capabilities and namespaces: POSIX only.

struct ProcessOptions {
  std::vector<std::string> argv;
  // Set (value) or unset (nullopt) variables on top of the test's environment.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdinData;
  std::string cwd;
  int timeoutSeconds = 60;
  // The program runs without root's power over file permissions, so that
  // modes bind it as they bind any user (see DropFileOverrides).
  bool withoutFileOverrides = false;
  // The program runs as on a file system without hard links (see RefuseHardLinks).
  bool withoutHardLinks = false;
};

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

ProcessResult RunProcess(const ProcessOptions& options);

// Starts the program with its output discarded and kills it with SIGKILL
// once `after` has passed, unless it ended before. True when it was killed.
// Standard input is stdinData when set (a short answer), else empty.
bool RunAndKill(const ProcessOptions& options, std::chrono::microseconds after);

// Runs the program traced and kills it with SIGKILL as it enters its n-th
// (from 1) system call that makes, renames or removes a name in the file
// system, so that each state it can leave on disk is visited in turn.
// Output is discarded and standard input is as for RunAndKill. Nothing when
// it was killed; else the number of such calls it made before it ended.
std::optional<int> RunAndKillAtNameChange(const ProcessOptions& options, int n);

// Random moments up to `span` to kill a program at. The seed is new each
// run and shown in Trace, so that a failing run can be told apart.
class KillMoments {
 public:
  explicit KillMoments(std::chrono::microseconds span)
      : seed_(std::random_device{}()), random_(seed_), moment_(0, span.count()) {}
  std::chrono::microseconds Next() { return std::chrono::microseconds(moment_(random_)); }
  std::string Trace(int kill) const { return "seed " + std::to_string(seed_) + ", kill " + std::to_string(kill); }

 private:
  unsigned seed_;
  std::mt19937 random_;
  std::uniform_int_distribution<int64_t> moment_;
};

// Drops from this process (and what it executes) the capabilities that let
// root ignore file modes and ownership. Without effect for other users.
// Meant for a forked child; false when the system refused.
bool DropFileOverrides();

// Makes this process (and what it executes) see a file system without hard
// links: link and linkat fail with EPERM, and opening an unnamed file
// (O_TMPFILE), which only a link could name, fails with EOPNOTSUPP. Meant
// for a forked child; false when the system refused.
bool RefuseHardLinks();

// Moves this process into a network namespace of its own where only the
// loopback interface is up, so that nothing it does reaches or looks up
// anything outside the machine. Call before any thread starts (a test
// program's main); false when the system refused.
bool IsolateNetwork();
#endif

// A fresh directory removed with everything in it when the object dies.
// On Windows a mode without bits for group and others makes a file
// owner-only, as the platform does; other modes leave the access it inherits.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file below the directory, creating parents; returns its path.
  std::string Write(const std::string& relative, const std::string& content, int mode = 0644) const;
  std::string Read(const std::string& relative) const;

 private:
  std::string path_;
};

// Sets (value) or removes (nullopt) an environment variable. Unlike setenv,
// it never frees the array other threads may be reading through getenv
// (gRPC and Abseil read the environment on their own threads): each change
// gets a new array, and old ones stay allocated.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// Sets (value) or unsets (nullopt) an environment variable until the object
// dies, then restores what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace morlo::testing
