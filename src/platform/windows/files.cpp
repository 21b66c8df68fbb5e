// Files through the system's wide calls. There are no unnamed files here:
// temporaries are named from the start and held open without write sharing,
// which is what tells the cleaners that their writer lives.

#include "platform/files.h"

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "base/utf8.h"
#include "platform/pending.h"
#include "platform/windows/wide.h"

// After windows.h (wide.h), which it needs.
#include <bcrypt.h>

namespace morlo {

using windows::ErrnoOf;
using windows::Narrow;
using windows::Widen;

std::string DefaultTempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return ".";
  std::string dir = Narrow(std::wstring_view(buf, n));
  // Without its trailing separator, as joins add one.
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

Error lastError(std::string_view op, std::string_view path) { return SystemError(op, path, ErrnoOf(::GetLastError())); }

// A file opened for reading with every sharing allowed: others may write,
// rename or remove it meanwhile, as on other systems.
HANDLE openForReading(const std::string& path) {
  return ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(Widen(path).c_str()); }

Result<std::string> readFile(const std::string& path, size_t limit, bool regularOnly) {
  DWORD attributes = attributesOf(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail(SystemError("read", path, EISDIR));
  }
  HANDLE h = openForReading(path);
  if (h == INVALID_HANDLE_VALUE) return Fail(lastError("open", path));
  auto failed = [&](Error e) {
    ::CloseHandle(h);
    return Fail(std::move(e));
  };
  auto tooLarge = [&] {
    std::string text = "read " + EscapeControls(path) + ": file too large: more than " + std::to_string(limit) + " bytes";
    return failed(Error(std::move(text)).WithCode(EFBIG));
  };
  // NUL, CON and pipes are no disk files: refused before anything is read.
  bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
  if (regularOnly && !disk) return failed(Error("read " + EscapeControls(path) + ": not a regular file"));
  std::string data;
  if (disk) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(h, &size)) return failed(lastError("stat", path));
    if (static_cast<uint64_t>(size.QuadPart) > limit) return tooLarge();
    data.reserve(static_cast<size_t>(size.QuadPart));
  }
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD e = ::GetLastError();
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) break;
      return failed(SystemError("read", path, ErrnoOf(e)));
    }
    if (n == 0) break;
    if (n > limit - data.size()) return tooLarge();
    data.append(buf, n);
  }
  ::CloseHandle(h);
  return data;
}

// Only uniqueness matters for temporary names (files are made exclusively,
// and a taken name is retried), so the clock stands in when the system's
// random source fails.
uint64_t randomNumber() {
  uint64_t n = 0;
  if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&n), sizeof n, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return n;
  static std::atomic<uint64_t> counter{0};
  n = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::GetCurrentProcessId()) << 32) ^ (++counter * 0x9e3779b97f4a7c15ull);
  n ^= n >> 31;
  n *= 0xbf58476d1ce4e5b9ull;
  return n ^ (n >> 29);
}

constexpr int kNameAttempts = 10000;

// Virus scanners and indexers open new files for a moment: a rename that
// meets one is tried again for a while before it counts as failed.
constexpr int kBusyAttempts = 50;
constexpr auto kBusyPause = std::chrono::milliseconds(20);

bool busy(DWORD e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION; }

// MoveFileExW with replacement, retried while the target is busy.
bool moveReplacing(const std::string& from, const std::string& to) {
  std::wstring f = Widen(from), t = Widen(to);
  for (int attempt = 0;; ++attempt) {
    if (::MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    if (!busy(::GetLastError()) || attempt + 1 >= kBusyAttempts) return false;
    std::this_thread::sleep_for(kBusyPause);
  }
}

// Renames the open file by its handle over target, retried while the target is busy.
bool renameByHandle(HANDLE h, const std::string& target) {
  std::wstring t = Widen(target);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + (t.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(t.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, t.c_str(), (t.size() + 1) * sizeof(wchar_t));
  for (int attempt = 0;; ++attempt) {
    if (::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) return true;
    if (!busy(::GetLastError()) || attempt + 1 >= kBusyAttempts) return false;
    std::this_thread::sleep_for(kBusyPause);
  }
}

// The access a new file gets: owner-only where no one else is meant to read it.
bool ownerOnly(FileMode mode) { return (mode & 077) == 0; }

}  // namespace

Result<std::string> ReadFile(const std::string& path, size_t limit) { return readFile(path, limit, false); }

Result<std::string> ReadRegularFile(const std::string& path, size_t limit) { return readFile(path, limit, true); }

namespace {

// The length of the volume path starts with: a drive ("C:") or a share
// ("\\\\server\\share"); 0 for none.
size_t volumeLength(const std::string& path) {
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') return 2;
  if (path.size() < 3 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2])) return 0;
  size_t server = path.find_first_of("/\\", 2);
  if (server == std::string::npos) return path.size();
  size_t share = path.find_first_of("/\\", server + 1);
  return share == std::string::npos ? path.size() : share;
}

}  // namespace

// A volume is never cut: "C:name" lies in drive C's current directory, and
// the root of a drive or share keeps its separator ("C:\\").
std::string DirOf(const std::string& path) {
  size_t volume = volumeLength(path);
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos || slash < volume) return volume > 0 ? path.substr(0, volume) : ".";
  if (slash == volume) return path.substr(0, volume + 1);
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t volume = volumeLength(path);
  size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos || slash < volume) return path.substr(volume);
  return path.substr(slash + 1);
}

const char kPathSeparator = '\\';

// "C:" is the drive's current directory: "C:x" lies in it, "C:\x" at its root.
bool pending::NeedsSeparatorAfter(std::string_view path) {
  if (path.size() == 2 && path[1] == ':') return false;
  return !path.empty() && !isSeparator(path.back());
}

const char kPathListSeparator = ';';
const char* const kPathVariableShown = "%PATH%";

bool IsAbsolutePath(const std::string& path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' && isSeparator(path[2]))
    return true;
  return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

bool HasDirectoryPart(const std::string& name) { return name.find_first_of("/\\:") != std::string::npos; }

std::vector<std::string> ProgramFileNames(const std::string& name, const std::string& extensions) {
  std::vector<std::string> exts;
  std::string list = extensions.empty() ? ".COM;.EXE;.BAT;.CMD" : extensions;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string ext = list.substr(start, end - start);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext.size() > 1 && ext[0] == '.') exts.push_back(ext);
    start = end + 1;
  }
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& ext : exts)
    if (lower.size() > ext.size() && lower.ends_with(ext)) return {name};
  std::vector<std::string> names;
  for (const auto& ext : exts) names.push_back(name + ext);
  return names;
}

Result<> WriteAll(int fd, std::string_view data, const std::string& shown) {
  HANDLE h = handleOf(fd);
  for (size_t off = 0; off < data.size();) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 30));
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + off, chunk, &n, nullptr)) return Fail(lastError("write", shown));
    off += n;
  }
  return {};
}

bool FileExists(const std::string& path) {
  DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

Result<> WriteFileAtomic(const std::string& path, std::string_view data, std::optional<FileMode> mode) {
  TempFile::Spec spec{
      .names = [path](uint64_t n) { return path + std::string(pending::kTempMarker) + pending::RandomLetters(n); },
      .shown = path + std::string(pending::kTempMarker) + std::string(pending::kTempLetters, 'X'),
      .locked = true,
  };
  // The temporary is owner-only; the file gets what it asks for, or what
  // the one it replaces had.
  FileMode bits = mode ? *mode : PermissionsOf(path).value_or(0644);
  auto tmp = TempFile::Create(spec);
  if (!tmp) return Fail(tmp.error());
  if (auto changed = ChangeMode(tmp->Fd(), bits, tmp->Shown()); !changed) return changed;
  if (auto w = WriteAll(tmp->Fd(), data, tmp->Shown()); !w) return w;
  if (auto synced = SyncFile(tmp->Fd(), tmp->Shown()); !synced) return synced;
  if (auto placed = tmp->Place(path); !placed) return placed;
  RemoveStalePendingFiles(path + std::string(pending::kTempMarker));
  return {};
}

Result<TempFile> TempFile::Create(Spec spec) {
  TempFile f(std::move(spec));
  std::string name;
  // A locked file shares no writing, and deleting only with this process
  // (its own rename): a cleaner's exclusive open fails while it is held.
  DWORD share = f.spec_.locked ? FILE_SHARE_READ | FILE_SHARE_DELETE : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  windows::OwnerOnly owner;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    name = f.spec_.names(randomNumber());
    // WRITE_DAC: ChangeMode sets the access list through this handle.
    HANDLE h = ::CreateFileW(Widen(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, share,
                             owner.Attributes(),
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = ::GetLastError();
      if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) continue;
      return Fail(SystemError("open", f.spec_.shown.empty() ? name : f.spec_.shown, ErrnoOf(e)));
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
      ::CloseHandle(h);
      ::DeleteFileW(Widen(name).c_str());
      return Fail(SystemError("open", name, EMFILE));
    }
    f.fd_ = fd;
    f.name_ = std::move(name);
    return f;
  }
  return Fail(SystemError("open", f.spec_.shown.empty() ? name : f.spec_.shown, EEXIST));
}

TempFile::~TempFile() {
  Remove();
  if (fd_ >= 0) ::_close(fd_);
}

bool TempFile::Link() { return !name_.empty(); }

Result<> TempFile::Place(const std::string& target) {
  bool moved = fd_ >= 0 ? renameByHandle(handleOf(fd_), target) : moveReplacing(name_, target);
  if (!moved) return Fail(lastError("rename", target));
  placed_ = true;
  return {};
}

Result<> TempFile::Close() {
  int fd = std::exchange(fd_, -1);
  if (::_close(fd) != 0) return Fail(SystemError("close", Shown(), errno));
  return {};
}

Result<TempFile> CreatePendingFile(const std::string& prefix) {
  return TempFile::Create({
      .names = [prefix](uint64_t n) { return prefix + pending::RandomLetters(n); },
      .shown = prefix + "*",
      .locked = true,
  });
}

void RemoveStalePendingFiles(const std::string& prefix) {
  std::string own = BaseOf(prefix);
  // The entries found lie where the prefix points ("C:name" included).
  std::string dir = prefix.substr(0, prefix.size() - own.size());
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(Widen(prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    std::string entry = Narrow(found.cFileName);
    if (!pending::IsPendingName(entry, own)) continue;
    // Opened exclusively, it is no live writer's: it goes when closed.
    std::string name = dir + entry;
    HANDLE h = ::CreateFileW(Widen(name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

void RemoveEntry(const char* path) {
  std::wstring p = Widen(path);
  if (!::DeleteFileW(p.c_str())) ::RemoveDirectoryW(p.c_str());
}

Result<> MkdirAll(const std::string& path, FileMode mode) {
  DWORD a = attributesOf(path);
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Fail(SystemError("mkdir", path, ENOTDIR));
  }
  std::string trimmed = path;
  while (trimmed.size() > 1 && isSeparator(trimmed.back())) trimmed.pop_back();
  std::string parent = DirOf(trimmed);
  if (parent != trimmed && parent != "." && parent.size() < trimmed.size()) {
    if (auto r = MkdirAll(parent, mode); !r) return r;
  }
  windows::OwnerOnly owner;
  if (!::CreateDirectoryW(Widen(path).c_str(), ownerOnly(mode) ? owner.Attributes() : nullptr) &&
      ::GetLastError() != ERROR_ALREADY_EXISTS) {
    return Fail(lastError("mkdir", path));
  }
  return {};
}

Result<bool> PathExists(const std::string& path) {
  if (attributesOf(path) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD e = ::GetLastError();
  if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return false;
  return Fail(SystemError("stat", path, ErrnoOf(e)));
}

bool ExistsAsNonDirectory(const std::string& path) { return FileExists(path); }

bool IsDirectory(const std::string& path) {
  DWORD a = attributesOf(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool RemoveDirectory(const std::string& path) { return ::RemoveDirectoryW(Widen(path).c_str()); }

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool IsExecutableFile(const std::string& path) { return FileExists(path); }

std::optional<std::string> RealPath(const std::string& path) {
  HANDLE h = ::CreateFileW(Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring buf(32768, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  ::CloseHandle(h);
  if (n == 0 || n >= buf.size()) return std::nullopt;
  std::string real = Narrow(std::wstring_view(buf.data(), n));
  // The system answers in its long form: "\\?\C:\..." or "\\?\UNC\server\...".
  if (real.starts_with("\\\\?\\UNC\\")) return "\\\\" + real.substr(8);
  if (real.starts_with("\\\\?\\")) return real.substr(4);
  return real;
}

std::optional<FileMode> PermissionsOf(const std::string& path) {
  DWORD a = attributesOf(path);
  if (a == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  FileMode mode = (a & FILE_ATTRIBUTE_DIRECTORY) ? 0755 : (a & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
  if (windows::IsOwnerOnly(Widen(path))) mode &= 0700;
  return mode;
}

Result<> SyncFile(int fd, const std::string& shown) {
  if (!::FlushFileBuffers(handleOf(fd))) return Fail(lastError("sync", shown));
  return {};
}

// Only owner-only has a meaning here: the other bits stand for what the
// directory passes on. A file that is owner-only already (every temporary
// file starts so) keeps its list as it is.
Result<> ChangeMode(int fd, FileMode mode, const std::string& shown) {
  HANDLE h = handleOf(fd);
  bool done = ownerOnly(mode) ? windows::IsOwnerOnly(h) || windows::MakeOwnerOnly(h) : windows::InheritAccess(h);
  if (!done) return Fail(lastError("chmod", shown));
  return {};
}

void SyncDirectory(const std::string&) {}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(Widen(path).c_str()); }

bool RenameFile(const std::string& from, const std::string& to) { return moveReplacing(from, to); }

void RemoveStaleOwnFile(const std::string& path) {
  DWORD a = attributesOf(path);
  if (a == INVALID_FILE_ATTRIBUTES || (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) return;
  ::DeleteFileW(Widen(path).c_str());
}

// A running program's file cannot be replaced or removed here, only renamed
// aside: no second name is tried, the file is renamed.
Result<bool> KeepUnderSecondName(const std::string& path, const std::string& second, bool) {
  if (!moveReplacing(path, second)) return Fail(lastError("rename", path));
  return false;
}

}  // namespace morlo
