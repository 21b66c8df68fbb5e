#pragma once
// Files that matter are replaced atomically: a temporary file in the same
// directory is written, flushed and renamed over the target, so a crash never
// leaves a truncated file behind.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace morlo {

// The text of errno as Go prints system errors: "open /x: no such file or directory".
Error SystemError(std::string_view op, std::string_view path, int errnum);

// Reads at most `limit` bytes; a longer file (or an endless one such as
// /dev/zero) fails with "read <path>: file too large: more than <limit> bytes"
// (error code EFBIG) rather than filling memory.
Result<std::string> ReadFile(const std::string& path, size_t limit = SIZE_MAX);

// ReadFile for files that can only be regular ones (settings, caches): a
// FIFO, device or socket is refused at once with "read <path>: not a regular
// file" instead of blocking or reading without end.
Result<std::string> ReadRegularFile(const std::string& path, size_t limit);

bool FileExists(const std::string& path);

// Writes all of data to fd, resuming after short writes and interruptions;
// a failure reads "write <shown>: <reason>".
Result<> WriteAll(int fd, std::string_view data, const std::string& shown);

// The directory part of path: "." for a bare name, "/" for a name at the root.
std::string DirOf(const std::string& path);

// Writes data to path atomically. The new file gets `mode`; when `mode` is
// empty, an existing file's permission bits are kept (0644 for a new file).
// The temporary file has no name until just before the rename, and the
// temporaries of writers that died ("<path>.tmp-XXXXXX", no longer locked by
// a live writer) are removed after a successful write. Where the directory
// refuses a new file but the existing target is writable, the target is
// rewritten in place instead (not atomic, but what the user can still do).
Result<> WriteFileAtomic(const std::string& path, std::string_view data, std::optional<mode_t> mode = {});

// A file being written where it will be put in place once complete. Where
// the file system allows, it has no name until then, so a process that dies
// meanwhile leaves nothing behind; elsewhere it is named from the start,
// `prefix` and six random characters. Closed when it goes, and removed unless
// it was placed.
class PendingFile {
 public:
  // The file is made in the directory of `prefix`, owner-only.
  static Result<PendingFile> Create(const std::string& prefix);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  int Fd() const { return fd_; }
  // Its name in errors: `prefix` and a star while it has none.
  const std::string& Shown() const { return shown_; }
  // Puts the file at target in one step: a rename of the named file, or a
  // link of the unnamed one, which needs target not to exist.
  Result<> Place(const std::string& target);

 private:
  PendingFile() = default;
  int fd_ = -1;
  std::string name_;  // empty while it has none
  std::string shown_;
  bool placed_ = false;
};

// Creates path and its missing parents with the given mode.
Result<> MkdirAll(const std::string& path, mode_t mode);

}  // namespace morlo
