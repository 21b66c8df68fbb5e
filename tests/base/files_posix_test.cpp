// Files on POSIX systems: permission bits, FIFOs, devices, links, locks and
// what a user without root's overrides may write.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/error.h"
#include "platform/files.h"
#include "testing/process.h"

namespace morlo {
namespace {

TEST(Files, AtomicWriteKeepsModeAndLeavesNoTemporaries) {
  testing::TempDir dir;
  std::string path = dir.Write("config", "old", 0600);
  ASSERT_TRUE(WriteFileAtomic(path, "new content"));
  EXPECT_EQ(dir.Read("config"), "new content");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(WriteFileAtomic(dir.path() + "/secret", "x", 0600));
  ASSERT_EQ(stat((dir.path() + "/secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);
}

// Paths come from flags, variables and configuration files.
TEST(Files, ErrorsShowPathsEscaped) {
  testing::TempDir dir;
  std::string big = dir.Write("b\x1b[2J", "12345");
  std::string fifo = dir.path() + "/f\x07";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    Result<std::string> got;
    std::string error;
  } cases[] = {
      {ReadFile("/nonexistent/\x1b]0;t\x07\r"), "open /nonexistent/^[]0;t^G^M: no such file or directory"},
      {ReadFile(big, 4), "read " + dir.path() + "/b^[[2J: file too large: more than 4 bytes"},
      {ReadRegularFile(fifo, 4), "read " + dir.path() + "/f^G: not a regular file"},
      {ReadRegularFile(dir.path(), 4), "read " + dir.path() + ": is a directory"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got);
    EXPECT_EQ(c.got.error().What(), c.error);
  }
  EXPECT_EQ(SystemError("open", "a\xe2\x80\xae\x9b", ENOENT).What(), "open a\\u202e\\x9b: no such file or directory");
}

TEST(Files, ReadsAreBounded) {
  testing::TempDir dir;
  std::string file = dir.Write("f", "12345");
  EXPECT_EQ(ReadFile(file, 5).value_or("?"), "12345");
  auto big = ReadFile(file, 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().What(), "read " + file + ": file too large: more than 4 bytes");
  // A file with no end is cut off at the bound, not read until memory runs out.
  auto endless = ReadFile("/dev/zero", 1 << 20);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().What(), "read /dev/zero: file too large: more than 1048576 bytes");
  auto directory = ReadFile(dir.path(), 100);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().What(), "read " + dir.path() + ": is a directory");
}

TEST(Files, RegularFileReadsRefuseWhatIsNoFile) {
  testing::TempDir dir;
  std::string file = dir.Write("f", "12345");
  std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string zero = dir.path() + "/zero";
  ASSERT_EQ(::symlink("/dev/zero", zero.c_str()), 0);
  EXPECT_EQ(ReadRegularFile(file, 5).value_or("?"), "12345");
  struct Case {
    std::string path, err;
  } cases[] = {
      {fifo, "read " + fifo + ": not a regular file"},  // no writer is waited for
      {zero, "read " + zero + ": not a regular file"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {file, "read " + file + ": file too large: more than 4 bytes"},
  };
  for (const auto& c : cases) {
    auto r = ReadRegularFile(c.path, 4);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().What(), c.err);
    EXPECT_EQ(r.error().Code() == EFBIG, c.path == file) << c.path;
  }
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(Files, AtomicWriteRemovesTemporariesOfDeadWritersOnly) {
  testing::TempDir dir;
  std::string path = dir.Write("config.yaml", "old");
  std::string dead = dir.Write("config.yaml.tmp-Ab12Zz", "half written");
  std::string live = dir.Write("config.yaml.tmp-LIVE01", "being written");
  // A writer at work holds a lock on its temporary file.
  int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const char* others[] = {"config.yaml.tmp-Ab12Z", "config.yaml.tmp-Ab12Zzz", "config.yaml.tmp-Ab_2Zz",
                          "config.yml.tmp-Ab12Zz", "xconfig.yaml.tmp-Ab12Zz", "config.yaml.tmp-Ab12Zz~"};
  for (const char* other : others) dir.Write(other, "not ours");
  ASSERT_EQ(::symlink(path.c_str(), (dir.path() + "/config.yaml.tmp-Link01").c_str()), 0);

  ASSERT_TRUE(WriteFileAtomic(path, "new"));
  EXPECT_EQ(dir.Read("config.yaml"), "new");
  EXPECT_FALSE(Exists(dead));
  EXPECT_TRUE(Exists(live));
  for (const char* other : others) EXPECT_TRUE(Exists(dir.path() + "/" + other)) << other;
  EXPECT_TRUE(Exists(dir.path() + "/config.yaml.tmp-Link01"));
  ::close(held);
  ASSERT_TRUE(WriteFileAtomic(path, "newer"));
  EXPECT_FALSE(Exists(live));
}

// Runs `write` in a child process without root's power over file modes;
// its error text, if it failed.
std::optional<std::string> WithoutOverrides(const std::function<Result<>()>& write) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text = "cannot drop privileges";
    if (testing::DropFileOverrides()) {
      auto r = write();
      text = r ? "" : r.error().What();
    }
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  if (text.empty()) return std::nullopt;
  return text;
}

TEST(Files, RewritesInPlaceWhereTheDirectoryTakesNoNewFile) {
  testing::TempDir dir;
  std::string config = dir.Write("locked/config", "old content, longer than the new", 0640);
  std::string token = dir.Write("locked/token", "old", 0644);
  std::string readOnly = dir.Write("locked/read-only", "old", 0444);
  std::string locked = dir.path() + "/locked";
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  auto modeOf = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  };

  EXPECT_EQ(WithoutOverrides([&] { return WriteFileAtomic(config, "new"); }), std::nullopt);
  EXPECT_EQ(dir.Read("locked/config"), "new");
  EXPECT_EQ(modeOf(config), 0640u);
  // A mode asked for is set before the content goes in.
  EXPECT_EQ(WithoutOverrides([&] { return WriteFileAtomic(token, "secret", 0600); }), std::nullopt);
  EXPECT_EQ(dir.Read("locked/token"), "secret");
  EXPECT_EQ(modeOf(token), 0600u);
  // Neither the directory nor the file can be written: the first refusal is the error.
  EXPECT_EQ(WithoutOverrides([&] { return WriteFileAtomic(readOnly, "new"); }),
            "open " + readOnly + ".tmp-XXXXXX: permission denied");
  EXPECT_EQ(dir.Read("locked/read-only"), "old");
  EXPECT_EQ(WithoutOverrides([&] { return WriteFileAtomic(locked + "/absent", "new"); }),
            "open " + locked + "/absent.tmp-XXXXXX: permission denied");
  ::chmod(locked.c_str(), 0755);
}

TEST(TempFile, NamedFilesTakeAFreeNameAndGoUnlessPlaced) {
  testing::TempDir dir;
  std::string taken = dir.Write("taken", "someone else's");
  int tried = 0;
  auto firstTaken = [&](uint64_t n) { return tried++ == 0 ? taken : dir.path() + "/f" + std::to_string(n); };
  auto modeOf = [](int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_mode & 07777 : 0;
  };
  std::string name;
  {
    auto f = TempFile::Create({.names = firstTaken});
    ASSERT_TRUE(f) << f.error().What();
    name = f->Name();
    EXPECT_TRUE(name.starts_with(dir.path() + "/f")) << name;
    EXPECT_EQ(f->Shown(), name);
    EXPECT_EQ(modeOf(f->Fd()), 0600u);
    ASSERT_TRUE(f->Close());
    EXPECT_TRUE(Exists(name)) << "a closed file keeps its name until it goes";
  }
  EXPECT_FALSE(Exists(name));
  EXPECT_EQ(dir.Read("taken"), "someone else's");
  {
    // What stands under its name goes with it, an empty directory too.
    auto f = TempFile::Create({.names = firstTaken});
    ASSERT_TRUE(f);
    name = f->Name();
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(::mkdir(name.c_str(), 0700), 0);
  }
  EXPECT_FALSE(Exists(name));
  {
    auto f = TempFile::Create({.names = firstTaken});
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->Place(dir.path() + "/placed"));
    EXPECT_TRUE(Exists(dir.path() + "/placed"));
  }
  EXPECT_TRUE(Exists(dir.path() + "/placed")) << "a placed file stays";

  auto always = [&](uint64_t) { return taken; };
  auto full = TempFile::Create({.names = always});
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().What(), "open " + taken + ": file exists");
  auto missing = TempFile::Create({.names = [&](uint64_t) { return dir.path() + "/none/x"; }, .shown = "x*"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "open x*: no such file or directory");
}

}  // namespace
}  // namespace morlo
