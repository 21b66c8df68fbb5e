#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

Result<std::string> ReadFile(const std::string& path, size_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("open", path, errno));
  auto tooLarge = [&] {
    ::close(fd);
    return Fail("read " + path + ": file too large: more than " + std::to_string(limit) + " bytes");
  };
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > limit) return tooLarge();
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Fail(SystemError("read", path, e));
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > limit - data.size()) return tooLarge();
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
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
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return Fail(SystemError("open", tmp, errno));
  auto fail = [&](std::string_view op, const std::string& p) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(SystemError(op, p, e));
  };
  if (::fchmod(fd, bits) != 0) return fail("chmod", tmp);
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", tmp);
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", tmp);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(SystemError("close", tmp, e));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Fail(SystemError("rename", path, e));
  }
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
