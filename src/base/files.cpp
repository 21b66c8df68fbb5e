#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace morlo {

Error SystemError(std::string_view op, std::string_view path, int errnum) {
  std::string text = std::strerror(errnum);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  std::string msg(op);
  msg += " ";
  msg += path;
  msg += ": ";
  msg += text;
  return Error(std::move(msg)).WithCode(errnum);
}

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
    return failed(Error("read " + path + ": file too large: more than " + std::to_string(limit) + " bytes").WithCode(EFBIG));
  };
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed(SystemError("stat", path, errno));
  if (regularOnly && !S_ISREG(st.st_mode)) {
    return failed(S_ISDIR(st.st_mode) ? SystemError("read", path, EISDIR) : Error("read " + path + ": not a regular file"));
  }
  if (S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > limit) return tooLarge();
  std::string data;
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

// Temporary files are named "<target>.tmp-" and six letters or digits.
constexpr std::string_view kTempMarker = ".tmp-";
constexpr size_t kTempLetters = 6;

bool isTempOf(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + kTempMarker.size() + kTempLetters) return false;
  if (!name.starts_with(base) || name.substr(base.size(), kTempMarker.size()) != kTempMarker) return false;
  for (char c : name.substr(base.size() + kTempMarker.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string tempName(const std::string& path) {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kTempLetters];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Only uniqueness matters, and a taken name is retried.
    static unsigned counter = 0;
    auto seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                (static_cast<uint64_t>(::getpid()) << 32) ^ ++counter;
    for (auto& b : bytes) b = static_cast<unsigned char>(seed >>= 5);
  }
  std::string name = path + std::string(kTempMarker);
  for (unsigned char b : bytes) name += kLetters[b % (sizeof kLetters - 1)];
  return name;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A writer holds an exclusive lock on its temporary file for as long as the
// file has a name; the lock goes with the process, so an unlocked temporary
// is one whose writer died.
void lockTemp(int fd) {
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

struct Temp {
  int fd = -1;
  std::string name;  // empty while the file has none
};

// A named temporary through mkstemp, for file systems without unnamed files.
Result<Temp> namedTemp(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    std::string name = path + std::string(kTempMarker) + std::string(kTempLetters, 'X');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Fail(SystemError("open", name, errno));
    lockTemp(fd);
    // A cleaner that found the file before it was locked may have removed it.
    struct stat held, named;
    if (attempt == 10 || (::fstat(fd, &held) == 0 && ::lstat(name.c_str(), &named) == 0 && sameFile(held, named))) {
      return Temp{fd, std::move(name)};
    }
    ::close(fd);
  }
}

// Errors of creating a file that say the directory refuses new files.
bool refusedByDirectory(int e) { return e == EACCES || e == EPERM || e == EROFS; }

// An unnamed file in the directory of path; nothing when the file system
// has no unnamed files.
Result<std::optional<Temp>> unnamedTemp(const std::string& path) {
  std::string dir = DirOf(path);
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    int e = errno;
    if (e == EOPNOTSUPP || e == EISDIR || e == EINVAL) return std::optional<Temp>();
    return Fail(SystemError("open", path + std::string(kTempMarker) + std::string(kTempLetters, 'X'), e));
  }
  lockTemp(fd);
  return std::optional<Temp>(Temp{fd, ""});
}

// Gives an unnamed file a temporary name next to path; false when the
// system cannot link it (no /proc and no privilege for AT_EMPTY_PATH).
bool nameTemp(Temp& tmp, const std::string& path) {
  std::string self = "/proc/self/fd/" + std::to_string(tmp.fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = tempName(path);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
        (errno != EEXIST && ::linkat(tmp.fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
      tmp.name = std::move(name);
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void discard(Temp& tmp) {
  if (!tmp.name.empty()) ::unlink(tmp.name.c_str());
  if (tmp.fd >= 0) ::close(tmp.fd);
  tmp = {};
}

// Removes the temporaries of path left by writers that died.
void removeStaleTemps(const std::string& path) {
  std::string dir = DirOf(path);
  size_t slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* entry = ::readdir(d)) {
    if (!isTempOf(entry->d_name, base)) continue;
    std::string name = dir + "/" + entry->d_name;
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat held, named;
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(name.c_str(), &named) == 0 && sameFile(held, named)) {
      ::unlink(name.c_str());
    }
    ::close(fd);
  }
  ::closedir(d);
}

// The old way, for a writable file in a directory that takes no new file:
// truncate and write. Nothing when the target cannot be written either.
std::optional<Result<>> rewriteInPlace(const std::string& path, std::string_view data, std::optional<mode_t> mode) {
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

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<> WriteFileAtomic(const std::string& path, std::string_view data, std::optional<mode_t> mode) {
  mode_t bits = 0644;
  struct stat st;
  if (mode) {
    bits = *mode;
  } else if (::stat(path.c_str(), &st) == 0) {
    bits = st.st_mode & 07777;
  }
  // An unnamed file first: a writer killed before the rename leaves nothing.
  for (bool unnamed : {true, false}) {
    Result<std::optional<Temp>> opened = std::optional<Temp>();
    if (unnamed) {
      opened = unnamedTemp(path);
    } else if (auto named = namedTemp(path)) {
      opened = std::optional<Temp>(std::move(*named));
    } else {
      opened = Fail(named.error());
    }
    if (!opened) {
      if (refusedByDirectory(opened.error().Code())) {
        if (auto done = rewriteInPlace(path, data, mode)) return *done;
      }
      return Fail(opened.error());
    }
    if (!*opened) continue;
    Temp tmp = std::move(**opened);
    std::string shown = tmp.name.empty() ? path + std::string(kTempMarker) + std::string(kTempLetters, 'X') : tmp.name;
    auto failed = [&](std::string_view op) {
      int e = errno;
      discard(tmp);
      return Fail(SystemError(op, shown, e));
    };
    if (::fchmod(tmp.fd, bits) != 0) return failed("chmod");
    if (auto w = WriteAll(tmp.fd, data, shown); !w) {
      discard(tmp);
      return w;
    }
    if (::fsync(tmp.fd) != 0) return failed("sync");
    if (tmp.name.empty() && !nameTemp(tmp, path)) {
      discard(tmp);
      continue;
    }
    if (::rename(tmp.name.c_str(), path.c_str()) != 0) {
      int e = errno;
      discard(tmp);
      return Fail(SystemError("rename", path, e));
    }
    // Closed only now: the lock has kept cleaners away until the rename.
    // The content was synced, so a late close error changes nothing.
    ::close(tmp.fd);
    removeStaleTemps(path);
    return {};
  }
  return Fail(SystemError("open", path + std::string(kTempMarker) + std::string(kTempLetters, 'X'), EOPNOTSUPP));
}

Result<PendingFile> PendingFile::Create(const std::string& prefix) {
  PendingFile f;
  f.shown_ = prefix + "*";
  // An unnamed file is named later through /proc: without it, a name now.
  if (::access("/proc/self/fd", X_OK) == 0) {
    f.fd_ = ::open(DirOf(prefix).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (f.fd_ >= 0) return f;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(SystemError("open", f.shown_, errno));
  }
  std::string name = prefix + "XXXXXX";
  f.fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (f.fd_ < 0) return Fail(SystemError("open", f.shown_, errno));
  f.name_ = name;
  f.shown_ = std::move(name);
  return f;
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      shown_(std::move(other.shown_)),
      placed_(other.placed_) {
  other.name_.clear();
}

PendingFile::~PendingFile() {
  if (!placed_ && !name_.empty()) ::unlink(name_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

Result<> PendingFile::Place(const std::string& target) {
  if (name_.empty()) {
    std::string self = "/proc/self/fd/" + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return Fail(SystemError("link", target, errno));
    }
  } else if (::rename(name_.c_str(), target.c_str()) != 0) {
    return Fail(SystemError("rename", target, errno));
  }
  placed_ = true;
  return {};
}

Result<> MkdirAll(const std::string& path, mode_t mode) {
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

}  // namespace morlo
