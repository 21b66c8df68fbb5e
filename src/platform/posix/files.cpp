#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <type_traits>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/utf8.h"
#include "platform/pending.h"

namespace morlo {

static_assert(std::is_same_v<FileMode, mode_t>);

std::string DefaultTempDir() { return "/tmp"; }

namespace {

Result<std::string> readFile(const std::string& path, size_t limit, bool regularOnly) {
  // Non-blocking so that opening a FIFO does not wait for a writer; it is
  // refused below before anything is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (regularOnly ? O_NONBLOCK : 0));
  if (fd < 0) return Fail(SystemError("open", path, errno));
  auto failed = [&](Error e) {
    ::close(fd);
    return Fail(std::move(e));
  };
  auto tooLarge = [&] {
    std::string text = "read " + EscapeControls(path) + ": file too large: more than " + std::to_string(limit) + " bytes";
    return failed(Error(std::move(text)).WithCode(EFBIG));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(SystemError("stat", path, errno));
  if (regularOnly && !S_ISREG(st.st_mode)) {
    return failed(S_ISDIR(st.st_mode) ? SystemError("read", path, EISDIR)
                                      : Error("read " + EscapeControls(path) + ": not a regular file"));
  }
  if (S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > limit) return tooLarge();
  std::string data;
  // A regular file's size is known: one allocation, not a doubling series.
  if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(SystemError("read", path, errno));
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > limit - data.size()) return tooLarge();
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Only uniqueness matters for temporary names (files are made exclusively
// and owner-only, and a taken name is retried), so the clock stands in when
// the random source is not ready yet.
uint64_t randomNumber() {
  uint64_t n = 0;
  if (::getrandom(&n, sizeof n, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof n)) return n;
  static std::atomic<uint64_t> counter{0};
  n = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(::getpid()) << 32) ^ (++counter * 0x9e3779b97f4a7c15ull);
  n ^= n >> 31;
  return n * 0xbf58476d1ce4e5b9ull;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A writer holds an exclusive lock on its temporary file for as long as the
// file has a name; the lock goes with the process, so an unlocked temporary
// is one whose writer died.
void lockTemp(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// Where a process finds its open files by number. An unnamed file is named
// through it: linking the descriptor itself needs a privilege.
constexpr char kOwnFds[] = "/proc/self/fd";

// Gives the unnamed file behind fd the name `name`; errno tells why not.
bool linkUnnamed(int fd, const std::string& name) {
  std::string self = std::string(kOwnFds) + "/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  int e = errno;
  if (e != EEXIST && ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  errno = e;
  return false;
}

// Far more than a directory of random names ever needs.
constexpr int kNameAttempts = 10000;

// Errors of creating a file that say the directory refuses new files.
bool refusedByDirectory(int e) { return e == EACCES || e == EPERM || e == EROFS; }

// The old way, for a writable file in a directory that takes no new file:
// truncate and write. Nothing when the target cannot be written either.
std::optional<Result<>> rewriteInPlace(const std::string& path, std::string_view data, std::optional<FileMode> mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  auto failed = [&](std::string_view op) -> Result<> {
    int e = errno;
    ::close(fd);
    return Fail(SystemError(op, path, e));
  };
  // The permission asked for is set before the content goes in.
  if (mode && (st.st_mode & 07777) != *mode && ::fchmod(fd, *mode) != 0) return failed("chmod");
  if (::ftruncate(fd, 0) != 0) return failed("truncate");
  if (auto w = WriteAll(fd, data, path); !w) {
    ::close(fd);
    return w;
  }
  if (::fsync(fd) != 0) return failed("sync");
  if (::close(fd) != 0) return Fail(SystemError("close", path, errno));
  return Result<>{};
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, size_t limit) { return readFile(path, limit, false); }

Result<std::string> ReadRegularFile(const std::string& path, size_t limit) { return readFile(path, limit, true); }

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Result<> WriteAll(int fd, std::string_view data, const std::string& shown) {
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("write", shown, errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char kPathSeparator = '/';

bool pending::NeedsSeparatorAfter(std::string_view path) { return !path.ends_with('/'); }

const char kPathListSeparator = ':';
const char* const kPathVariableShown = "$PATH";

bool IsAbsolutePath(const std::string& path) { return path.starts_with('/'); }

bool HasDirectoryPart(const std::string& name) { return name.find('/') != std::string::npos; }

std::vector<std::string> ProgramFileNames(const std::string& name, const std::string&) { return {name}; }

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<> WriteFileAtomic(const std::string& path, std::string_view data, std::optional<FileMode> mode) {
  FileMode bits = 0644;
  struct stat st;
  if (mode) {
    bits = *mode;
  } else if (::stat(path.c_str(), &st) == 0) {
    bits = st.st_mode & 07777;
  }
  TempFile::Spec spec{
      .names = [path](uint64_t n) { return path + std::string(pending::kTempMarker) + pending::RandomLetters(n); },
      .shown = path + std::string(pending::kTempMarker) + std::string(pending::kTempLetters, 'X'),
      .unnamedIn = DirOf(path),
      .locked = true,
  };
  // An unnamed file first: a writer killed before the rename leaves nothing.
  for (bool unnamed : {true, false}) {
    if (!unnamed) spec.unnamedIn.clear();
    auto tmp = TempFile::Create(spec);
    if (!tmp) {
      if (refusedByDirectory(tmp.error().Code())) {
        if (auto done = rewriteInPlace(path, data, mode)) return *done;
      }
      return Fail(tmp.error());
    }
    auto failed = [&](std::string_view op) { return Fail(SystemError(op, tmp->Shown(), errno)); };
    if (::fchmod(tmp->Fd(), bits) != 0) return failed("chmod");
    if (auto w = WriteAll(tmp->Fd(), data, tmp->Shown()); !w) return w;
    if (::fsync(tmp->Fd()) != 0) return failed("sync");
    // A link cannot replace the target; a rename of a named file can.
    if (tmp->Name().empty() && !tmp->Link()) continue;
    if (auto placed = tmp->Place(path); !placed) return placed;
    // The file closes when it goes: its lock has kept cleaners away until
    // the rename. The content was synced, so a late close error changes nothing.
    RemoveStalePendingFiles(path + std::string(pending::kTempMarker));
    return {};
  }
  return Fail(SystemError("open", spec.shown, EOPNOTSUPP));
}

Result<TempFile> TempFile::Create(Spec spec) {
  TempFile f(std::move(spec));
  // Without /proc an unnamed file could not be named later.
  if (!f.spec_.unnamedIn.empty() && ::access(kOwnFds, X_OK) == 0) {
    f.fd_ = ::open(f.spec_.unnamedIn.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (f.fd_ >= 0) {
      if (f.spec_.locked) lockTemp(f.fd_);
      return f;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(SystemError("open", f.Shown(), errno));
  }
  std::string name;
  for (int attempt = 0, raced = 0; attempt < kNameAttempts; ++attempt) {
    name = f.spec_.names(randomNumber());
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return Fail(SystemError("open", f.spec_.shown.empty() ? name : f.spec_.shown, errno));
    }
    if (f.spec_.locked) {
      lockTemp(fd);
      // A cleaner that found the file before it was locked may have removed it.
      struct stat held, named;
      bool kept = ::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && sameFile(held, named);
      if (!kept && ++raced <= 10) {
        ::close(fd);
        continue;
      }
    }
    f.fd_ = fd;
    f.name_ = std::move(name);
    return f;
  }
  return Fail(SystemError("open", f.spec_.shown.empty() ? name : f.spec_.shown, EEXIST));
}

TempFile::~TempFile() {
  Remove();
  if (fd_ >= 0) ::close(fd_);
}

bool TempFile::Link() {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = spec_.names(randomNumber());
    if (linkUnnamed(fd_, name)) {
      name_ = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

Result<> TempFile::Place(const std::string& target) {
  if (name_.empty()) {
    if (!linkUnnamed(fd_, target)) return Fail(SystemError("link", target, errno));
  } else if (::rename(name_.c_str(), target.c_str()) != 0) {
    return Fail(SystemError("rename", target, errno));
  }
  placed_ = true;
  return {};
}

Result<> TempFile::Close() {
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return Fail(SystemError("close", Shown(), errno));
  return {};
}

Result<TempFile> CreatePendingFile(const std::string& prefix) {
  return TempFile::Create({
      .names = [prefix](uint64_t n) { return prefix + pending::RandomLetters(n); },
      .shown = prefix + "*",
      .unnamedIn = DirOf(prefix),
      .locked = true,
  });
}

void RemoveStalePendingFiles(const std::string& prefix) {
  std::string dir = DirOf(prefix);
  std::string own = BaseOf(prefix);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* entry = ::readdir(d)) {
    if (!pending::IsPendingName(entry->d_name, own)) continue;
    std::string name = dir + "/" + entry->d_name;
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    // Only a file of ours that no live writer holds, and still the one under
    // that name once the lock is had.
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(name.c_str(), &named) == 0 && sameFile(held, named)) {
      ::unlink(name.c_str());
    }
    ::close(fd);
  }
  ::closedir(d);
}

void RemoveEntry(const char* path) {
  // The editor of an edit file, for one, may have put a directory in its place.
  if (::unlink(path) != 0 && (errno == EISDIR || errno == EPERM)) ::rmdir(path);
}

Result<> MkdirAll(const std::string& path, FileMode mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  size_t slash = path.find_last_of('/', path.size() > 1 ? path.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0) {
    if (auto r = MkdirAll(path.substr(0, slash), mode); !r) return r;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail(SystemError("mkdir", path, errno));
  return {};
}

Result<bool> PathExists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno != ENOENT) return Fail(SystemError("stat", path, errno));
  return false;
}

bool ExistsAsNonDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string resolved = real;
  std::free(real);
  return resolved;
}

std::optional<FileMode> PermissionsOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 07777;
}

Result<> SyncFile(int fd, const std::string& shown) {
  if (::fsync(fd) != 0) return Fail(SystemError("sync", shown, errno));
  return {};
}

Result<> ChangeMode(int fd, FileMode mode, const std::string& shown) {
  if (::fchmod(fd, mode) != 0) return Fail(SystemError("chmod", shown, errno));
  return {};
}

void SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

void RemoveStaleOwnFile(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(path.c_str());
}

namespace {

// Errors of link that say the file system gives this file no second name
// here; another process that made the second name meanwhile counts as well.
bool noSecondName(int e) {
  return e == EPERM || e == EXDEV || e == ENOTSUP || e == EOPNOTSUPP || e == EMLINK || e == EEXIST;
}

}  // namespace

Result<bool> KeepUnderSecondName(const std::string& path, const std::string& second, bool tryLink) {
  if (tryLink) {
    // A link replaces nothing: a stale file goes first.
    if (::unlink(second.c_str()) == 0 || errno == ENOENT) {
      if (::link(path.c_str(), second.c_str()) == 0) return true;
      if (!noSecondName(errno)) return Fail(SystemError("link", path, errno));
    }
  }
  if (::rename(path.c_str(), second.c_str()) != 0) return Fail(SystemError("rename", path, errno));
  return false;
}

}  // namespace morlo
