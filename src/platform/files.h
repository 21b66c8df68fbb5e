#pragma once
// Files that matter are replaced atomically: a temporary file in the same
// directory is written, flushed and renamed over the target, so a crash never
// leaves a truncated file behind.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace morlo {

// A file's permission bits, as chmod takes them.
using FileMode = uint32_t;

// Where temporary files go when TMPDIR names none: "/tmp", or the
// system's own on systems that have one.
std::string DefaultTempDir();

// The text of errno as Go prints system errors: "open /x: no such file or directory",
// with the path's controls escaped.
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

// The last part of path, after its last separator.
std::string BaseOf(const std::string& path);

// What joins the parts of a path the program makes: '/', or '\\' on Windows
// (where both separate, but what a user or a program is given should read
// as the system writes paths).
extern const char kPathSeparator;

// The parts joined by kPathSeparator, empty ones left out; a part that ends
// in a separator already gets none more.
std::string JoinPath(std::initializer_list<std::string_view> parts);

// What separates the directories of PATH: ':', or ';' where paths hold colons;
// and how an error names the variable ("$PATH", "%PATH%").
extern const char kPathListSeparator;
extern const char* const kPathVariableShown;

// Whether path names its place by itself: from the root ("/x"; "C:\x" or
// "\\server\share" where there are drives), not from a working directory.
bool IsAbsolutePath(const std::string& path);

// Whether the program name holds a directory part, so that it is not looked up on PATH.
bool HasDirectoryPart(const std::string& name);

// The names a program may have on disk: the name itself, or where the
// system runs programs by their extension, the name with each of
// `extensions` (PATHEXT's form; empty: the system's default list) unless it
// ends in one already.
std::vector<std::string> ProgramFileNames(const std::string& name, const std::string& extensions);

// Writes data to path atomically. The new file gets `mode`; when `mode` is
// empty, an existing file's permission bits are kept (0644 for a new file).
// The temporary file has no name until just before the rename, and the
// temporaries of writers that died ("<path>.tmp-XXXXXX", no longer locked by
// a live writer) are removed after a successful write. Where the directory
// refuses a new file but the existing target is writable, the target is
// rewritten in place instead (not atomic, but what the user can still do).
Result<> WriteFileAtomic(const std::string& path, std::string_view data, std::optional<FileMode> mode = {});

// A temporary file, the one way this program makes them. It is owner-only
// (0600); when it goes it is closed and, unless it was put in place, what
// stands under its name is removed. Where asked and where the file system
// allows, it has no name until placed, so a process that dies meanwhile
// leaves nothing behind.
class TempFile {
 public:
  // A candidate name made from a random number; a taken name is retried
  // with another number.
  using Namer = std::function<std::string(uint64_t random)>;

  struct Spec {
    Namer names;
    // The file's name in errors while it has none; empty: the name tried.
    std::string shown = {};
    // Where to make the file with no name; empty: named from the start.
    std::string unnamedIn = {};
    // Held under an exclusive lock while open, which tells the cleaners of
    // dead writers' files that its writer lives.
    bool locked = false;
  };

  static Result<TempFile> Create(Spec spec);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  int Fd() const { return fd_; }
  // Empty while the file has none.
  const std::string& Name() const { return name_; }
  // Its name in errors.
  const std::string& Shown() const { return name_.empty() ? spec_.shown : name_; }
  // Gives the unnamed file the first free name of its namer; false when the
  // system cannot link it.
  bool Link();
  // Puts the file at target in one step: a rename of the named file, or a
  // link of the unnamed one, which needs target not to exist.
  Result<> Place(const std::string& target);
  // Closes the file early; its name stays until it goes.
  Result<> Close();
  // Removes what stands under the file's name now rather than when it goes.
  // The name's characters stay where they were (as the empty text), for a
  // signal handler that may still be reading them.
  void Remove();

 private:
  explicit TempFile(Spec spec) : spec_(std::move(spec)) {}
  Spec spec_;
  int fd_ = -1;
  std::string name_;
  bool placed_ = false;
};

// A file being written where it will be put in place once complete: made in
// the directory of `prefix` with no name where the system allows, else named
// `prefix` and six random letters or digits; shown as `prefix` and a star
// while it has no name. It is locked while open, like the temporaries of
// WriteFileAtomic.
Result<TempFile> CreatePendingFile(const std::string& prefix);

// Removes the files named `prefix` and six letters or digits that writers
// which died left behind: regular files of this user that no live writer
// holds locked. WriteFileAtomic calls it for its own temporaries.
void RemoveStalePendingFiles(const std::string& prefix);

// Removes the file, or the empty directory, at path. Safe in a signal handler.
void RemoveEntry(const char* path);

// Creates path and its missing parents with the given mode.
Result<> MkdirAll(const std::string& path, FileMode mode);

// Whether anything is at path (a link followed): false where nothing is,
// "stat <path>: <reason>" where that cannot be told.
Result<bool> PathExists(const std::string& path);

// Whether something other than a directory is at path (a link followed):
// FIFOs and devices count.
bool ExistsAsNonDirectory(const std::string& path);

// Whether path itself (a link not followed) is a directory.
bool IsDirectory(const std::string& path);

// Removes the empty directory at path; false when it is not removed.
bool RemoveDirectory(const std::string& path);

// The size of the regular file at path (a link followed); nothing for
// anything else or nothing at all.
std::optional<uint64_t> RegularFileSize(const std::string& path);

// Whether path is a regular file this user may run.
bool IsExecutableFile(const std::string& path);

// The path with every link and dot resolved; nothing where it does not resolve.
std::optional<std::string> RealPath(const std::string& path);

// The permission bits of the file at path (a link followed).
std::optional<FileMode> PermissionsOf(const std::string& path);

// Flushes the file's content to its disk; "sync <shown>: <reason>".
Result<> SyncFile(int fd, const std::string& shown);

// Sets the open file's permission bits; "chmod <shown>: <reason>".
Result<> ChangeMode(int fd, FileMode mode, const std::string& shown);

// Flushes the directory's entries, so that a rename in it lasts; errors ignored.
void SyncDirectory(const std::string& dir);

// Removes the file at path; false when it is not removed.
bool RemoveFile(const std::string& path);

// Renames from to to, replacing what is there; false when it is not renamed.
bool RenameFile(const std::string& from, const std::string& to);

// Removes path when it is a regular file of this user (a link not
// followed), as a previous run that was stopped may have left it.
void RemoveStaleOwnFile(const std::string& path);

// Gives the file at `path` the second name `second` as well, a stale file
// there removed first: true. Where the file system allows no second name
// (or another process made it meanwhile), the file is renamed to `second`
// instead: false. The errors read "link <path>: <reason>" and
// "rename <path>: <reason>". A link is tried only when `tryLink`.
Result<bool> KeepUnderSecondName(const std::string& path, const std::string& second, bool tryLink);

}  // namespace morlo
