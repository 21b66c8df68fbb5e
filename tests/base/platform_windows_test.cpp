// The platform layer on Windows: paths with drives and shares, reads of
// what is no disk file, atomic writes and their access lists, temporary and
// pending files, the program lookup, command lines as the started program
// splits them, the editor and its job, the callback server's socket,
// non-ASCII names and the program's own path.

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/windows/wide.h"

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "base/env.h"
#include "base/strings.h"
#include "net/http_server.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "platform/windows/command_line.h"
#include "testing/process.h"
#include "testing/windows_helper.h"

namespace morlo {
namespace {

using windows::Narrow;
using windows::Widen;

// Wine keeps a file's access list as its Unix permission bits: no control
// flags (a protected list reads as unprotected), and the system account is
// always granted. Real Windows keeps the list as set.
bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string SidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = Narrow(text);
  ::LocalFree(text);
  return out;
}

std::string CurrentUser() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char buffer[256];
  DWORD size = 0;
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size));
  ::CloseHandle(token);
  return SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

constexpr const char* kSystem = "S-1-5-18";

// An object's access list as GetSecurityInfo tells it: whom its entries
// grant (those that apply to the object itself, or with `inheritable`
// those that pass to new files in it), and whether it is protected.
struct Access {
  bool found = false;
  bool isProtected = false;
  std::set<std::string> granted;
  std::set<std::string> denied;
};

Access AccessOf(const std::string& path, bool inheritable = false) {
  Access access;
  HANDLE h = ::CreateFileW(Widen(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return access;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL acl = nullptr;
  DWORD e = ::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl, nullptr, &descriptor);
  ::CloseHandle(h);
  if (e != ERROR_SUCCESS) return access;
  access.found = acl != nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  access.isProtected = control & SE_DACL_PROTECTED;
  for (DWORD i = 0; acl && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(acl, i, &entry)) continue;
    auto* header = static_cast<ACE_HEADER*>(entry);
    bool applies = inheritable ? (header->AceFlags & OBJECT_INHERIT_ACE) : !(header->AceFlags & INHERIT_ONLY_ACE);
    if (!applies) continue;
    if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      access.granted.insert(SidText(&static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart));
    } else if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
      access.denied.insert(SidText(&static_cast<ACCESS_DENIED_ACE*>(entry)->SidStart));
    }
  }
  ::LocalFree(descriptor);
  return access;
}

// Owner-only: a protected list that grants the current user alone.
void ExpectOwnerOnly(const std::string& path) {
  SCOPED_TRACE(path);
  Access access = AccessOf(path);
  ASSERT_TRUE(access.found);
  std::set<std::string> owner = {CurrentUser()};
  if (UnderWine()) {
    owner.insert(kSystem);
  } else {
    EXPECT_TRUE(access.isProtected);
  }
  EXPECT_EQ(access.granted, owner);
}

// What the directory passes on, and nothing of its own.
void ExpectInherited(const std::string& path) {
  SCOPED_TRACE(path);
  Access access = AccessOf(path);
  Access passed = AccessOf(DirOf(path), true);
  ASSERT_TRUE(access.found);
  EXPECT_FALSE(access.isProtected);
  EXPECT_EQ(access.granted, passed.granted);
  EXPECT_GT(access.granted.size(), 1u) << "granted to the user alone";
}

std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(Widen(dir))))
    names.push_back(Narrow(e.path().filename().native()));
  std::sort(names.begin(), names.end());
  return names;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(std::filesystem::path(Widen(path)), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using testing::HelperRun;

std::string Helper() { return testing::WindowsHelper(); }

struct LineResult {
  DWORD status = 0;
  std::string out;
};

// Runs a command line as CreateProcessW takes it, its output (both
// streams) captured; killed after a minute, which only a fault reaches.
LineResult RunLine(std::wstring line) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  EXPECT_TRUE(::CreatePipe(&read, &write, &inherit, 0));
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  HANDLE none = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = none;
  startup.hStdOutput = write;
  startup.hStdError = write;
  PROCESS_INFORMATION info{};
  LineResult result;
  BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, nullptr,
                                  nullptr, &startup, &info);
  ::CloseHandle(write);
  ::CloseHandle(none);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW: " << windows::SystemMessage(::GetLastError()) << ": " << Narrow(line);
    ::CloseHandle(read);
    return result;
  }
  std::thread reader([&] {
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(read, buf, sizeof buf, &n, nullptr) && n > 0) result.out.append(buf, n);
  });
  if (::WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "still running after a minute: " << Narrow(line);
    ::TerminateProcess(info.hProcess, 1);
  }
  reader.join();
  ::GetExitCodeProcess(info.hProcess, &result.status);
  ::CloseHandle(read);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return result;
}

TEST(WindowsPaths, DrivesSharesAndBothSeparators) {
  struct Case {
    std::string path, dir, base;
    bool absolute, directoryPart;
  } cases[] = {
      {"C:\\Users\\x\\config", "C:\\Users\\x", "config", true, true},
      {"C:/Users/x/config", "C:/Users/x", "config", true, true},
      {"C:\\Users/x\\config", "C:\\Users/x", "config", true, true},
      {"C:\\config", "C:\\", "config", true, true},
      {"C:/config", "C:/", "config", true, true},
      {"C:\\", "C:\\", "", true, true},
      {"c:config", "c:", "config", false, true},  // in drive C's working directory
      {"\\\\server\\share\\dir\\f", "\\\\server\\share\\dir", "f", true, true},
      {"//server/share/f", "//server/share/", "f", true, true},
      {"\\\\server\\share\\f", "\\\\server\\share\\", "f", true, true},
      {"\\\\server\\share", "\\\\server\\share", "", true, true},
      {"\\rooted", "\\", "rooted", false, true},  // the working drive's root
      {"dir\\f", "dir", "f", false, true},
      {"f", ".", "f", false, false},
      {"", ".", "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DirOf(c.path), c.dir);
    EXPECT_EQ(BaseOf(c.path), c.base);
    EXPECT_EQ(IsAbsolutePath(c.path), c.absolute);
    EXPECT_EQ(HasDirectoryPart(c.path), c.directoryPart);
  }
  EXPECT_EQ(kPathListSeparator, ';');
}

// Devices and pipes are refused before anything is read from them, and a
// disk file is read up to its bound only.
TEST(WindowsFiles, RegularFileReadsRefuseDevicesPipesAndDirectories) {
  testing::TempDir dir;
  std::string file = dir.Write("f", "12345");
  std::wstring pipeName = L"\\\\.\\pipe\\morlo-test-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE pipe = ::CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  std::string pipePath = Narrow(pipeName);
  struct Case {
    std::string path, err;
  } cases[] = {
      {"NUL", "read NUL: not a regular file"},
      {"nul", "read nul: not a regular file"},
      {pipePath, "read " + pipePath + ": not a regular file"},
      {dir.path(), "read " + dir.path() + ": is a directory"},
      {file, "read " + file + ": file too large: more than 4 bytes"},
  };
  for (const auto& c : cases) {
    auto r = ReadRegularFile(c.path, 4);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().What(), c.err);
    EXPECT_EQ(r.error().Code() == EFBIG, c.path == file) << c.path;
  }
  // The console (none here, or one that would wait for typing) never blocks.
  auto console = ReadRegularFile("CON", 4);
  ASSERT_FALSE(console);
  EXPECT_TRUE(console.error().What() == "read CON: not a regular file" || console.error().What().starts_with("open CON: "))
      << console.error().What();
  ::CloseHandle(pipe);

  EXPECT_EQ(ReadRegularFile(file, 5).value_or("?"), "12345");
  EXPECT_EQ(ReadFile(file, 5).value_or("?"), "12345");
  EXPECT_EQ(ReadFile("NUL", 4).value_or("?"), "");  // any file that can be read, read to its end
  auto big = ReadFile(file, 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().What(), "read " + file + ": file too large: more than 4 bytes");
  auto missing = ReadFile(dir.path() + "\\none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "open " + dir.path() + "\\none: no such file or directory");
}

TEST(WindowsFiles, AtomicWriteReplacesAFileOthersHoldOpen) {
  testing::TempDir dir;
  std::string path = dir.Write("config", "old");
  ASSERT_TRUE(WriteFileAtomic(path, "new content"));
  EXPECT_EQ(dir.Read("config"), "new content");
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"config"});

  // A reader that lets others rename and remove the file meanwhile, as
  // this program's own reads do, keeps what it opened. Wine refuses to
  // replace any file that is open: there the write fails after its
  // retries, and leaves all as it was.
  HANDLE reader = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  auto replaced = WriteFileAtomic(path, "newer");
  if (UnderWine()) {
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().What(), "rename " + path + ": permission denied");
    EXPECT_EQ(dir.Read("config"), "new content");
  } else {
    ASSERT_TRUE(replaced) << replaced.error().What();
    EXPECT_EQ(dir.Read("config"), "newer");
  }
  char buf[16];
  DWORD n = 0;
  ASSERT_TRUE(::ReadFile(reader, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "new content");
  ::CloseHandle(reader);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"config"});

  // One that shares no removal holds the name everywhere.
  HANDLE holder = ::CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  std::string before = dir.Read("config");
  auto held = WriteFileAtomic(path, "newest");
  ::CloseHandle(holder);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().What(), "rename " + path + ": permission denied");
  EXPECT_EQ(dir.Read("config"), before);
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{"config"});
}

TEST(WindowsFiles, AtomicWriteKeepsOwnerOnlyAndNewFilesInherit) {
  testing::TempDir dir;
  std::string secret = dir.path() + "\\secret";
  ASSERT_TRUE(WriteFileAtomic(secret, "token", 0600));
  ExpectOwnerOnly(secret);
  EXPECT_EQ(PermissionsOf(secret), 0600u);
  // Rewritten without a mode, it keeps what it had.
  ASSERT_TRUE(WriteFileAtomic(secret, "token 2"));
  ExpectOwnerOnly(secret);
  EXPECT_EQ(dir.Read("secret"), "token 2");

  std::string plain = dir.path() + "\\plain";
  ASSERT_TRUE(WriteFileAtomic(plain, "x"));
  ExpectInherited(plain);
  EXPECT_EQ(PermissionsOf(plain), 0644u);
  ASSERT_TRUE(WriteFileAtomic(plain, "y", 0644));
  ExpectInherited(plain);
  // A file made owner-only elsewhere stays so when rewritten.
  std::string other = dir.Write("other", "a", 0600);
  ExpectOwnerOnly(other);
  ASSERT_TRUE(WriteFileAtomic(other, "b"));
  ExpectOwnerOnly(other);
  EXPECT_EQ(Listing(dir.path()), (std::vector<std::string>{"other", "plain", "secret"}));
}

// The system's reason, not some earlier call's: a handle that may not
// change the access list says so.
TEST(WindowsFiles, AccessListErrorsTellTheirReason) {
  testing::TempDir dir;
  std::string path = dir.Write("f", "x");
  HANDLE h = ::CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  ASSERT_GE(fd, 0);
  ::SetLastError(ERROR_SUCCESS);
  for (FileMode mode : {0600u, 0644u}) {
    auto r = ChangeMode(fd, mode, "shown");
    ASSERT_FALSE(r) << mode;
    EXPECT_EQ(r.error().What(), "chmod shown: permission denied");
  }
  ::_close(fd);
}

TEST(WindowsFiles, DirectoriesOwnerOnlyOrInheriting) {
  testing::TempDir dir;
  std::string owned = dir.path() + "\\a\\b";
  ASSERT_TRUE(MkdirAll(owned, 0700));
  EXPECT_TRUE(IsDirectory(owned));
  ExpectOwnerOnly(owned);
  ExpectOwnerOnly(dir.path() + "\\a");
  // A file made in it is the user's alone too.
  std::string inside = owned + "\\f";
  ASSERT_TRUE(WriteFileAtomic(inside, "x"));
  ExpectOwnerOnly(inside);

  std::string shared = dir.path() + "/c/d";
  ASSERT_TRUE(MkdirAll(shared, 0755));
  ExpectInherited(shared);
  EXPECT_TRUE(MkdirAll(shared, 0755)) << "an existing directory is fine";
  std::string file = dir.Write("file", "x");
  auto below = MkdirAll(file + "\\sub", 0700);
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().What(), "mkdir " + file + ": not a directory");
}

TEST(WindowsFiles, TemporaryFilesGoAndPendingOnesOfLiveWritersStay) {
  testing::TempDir dir;
  std::string name;
  {
    auto f = TempFile::Create({.names = [&](uint64_t n) { return dir.path() + "\\t" + std::to_string(n % 1000); },
                               .unnamedIn = dir.path()});
    ASSERT_TRUE(f) << f.error().What();
    name = f->Name();
    ASSERT_FALSE(name.empty()) << "every file has a name here";
    ASSERT_TRUE(WriteAll(f->Fd(), "content", f->Shown()));
    ExpectOwnerOnly(name);
    EXPECT_EQ(Listing(dir.path()).size(), 1u);
  }
  EXPECT_EQ(Listing(dir.path()), std::vector<std::string>{}) << name;

  // The temporaries of WriteFileAtomic: a dead writer's goes with the next
  // write, a live writer's stays, even while a reader has it open.
  std::string path = dir.Write("config.yaml", "old");
  std::string dead = dir.Write("config.yaml.tmp-Ab12Zz", "half written");
  auto live = CreatePendingFile(path + ".tmp-");
  ASSERT_TRUE(live) << live.error().What();
  std::string reading = dir.Write("config.yaml.tmp-Read01", "scanned");
  HANDLE scanner = ::CreateFileW(Widen(reading).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(scanner, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(WriteFileAtomic(path, "new"));
  ::CloseHandle(scanner);
  auto names = Listing(dir.path());
  EXPECT_EQ(std::count(names.begin(), names.end(), BaseOf(dead)), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), BaseOf(live->Name())), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), BaseOf(reading)), 1) << "another process's open file is not taken";
  EXPECT_EQ(dir.Read("config.yaml"), "new");

  // "C:name" lies in drive C's working directory, not its root.
  ASSERT_EQ(dir.path().substr(1, 2), ":\\");
  std::filesystem::path oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(Widen(dir.path())));
  std::string relative = dir.Write("relative.yaml.tmp-Ab12Zz", "half written");
  RemoveStalePendingFiles(dir.path().substr(0, 2) + "relative.yaml.tmp-");
  std::filesystem::current_path(oldCwd);
  EXPECT_FALSE(FileExists(relative));
}

// A running program's file is renamed aside, never linked; only once it has
// ended can the old name be removed.
TEST(WindowsFiles, RunningProgramRenamedAside) {
  testing::TempDir dir;
  EXPECT_FALSE(kRunningExecutableRemovable);
  std::string exe = dir.path() + "\\prog.exe";
  std::string old = exe + "_old";
  ASSERT_TRUE(::CopyFileW(Widen(Helper()).c_str(), Widen(exe).c_str(), FALSE));
  dir.Write("prog.exe_old", "stale");
  HelperRun sleeping("sleep");
  std::wstring line = Widen("\"" + exe + "\"");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));

  auto renamed = KeepUnderSecondName(exe, old, true);
  ASSERT_TRUE(renamed) << renamed.error().What();
  EXPECT_FALSE(*renamed);
  EXPECT_FALSE(FileExists(exe));
  EXPECT_TRUE(FileExists(old));
  EXPECT_FALSE(RemoveFile(old)) << "removed while it runs";
  ::TerminateProcess(info.hProcess, 1);
  EXPECT_EQ(::WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  RemoveStaleOwnFile(old);
  EXPECT_FALSE(FileExists(old));

  auto missing = KeepUnderSecondName(exe, old, true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().What(), "rename " + exe + ": no such file or directory");
}

TEST(WindowsLookPath, SemicolonsExtensionsAndNoWorkingDirectory) {
  testing::TempDir dir;
  std::string bin = dir.path() + "\\bin";
  dir.Write("bin\\tool.exe", "MZ");
  dir.Write("bin\\script.cmd", "@echo off\r\n");
  dir.Write("bin\\both.com", "MZ");
  dir.Write("bin\\both.exe", "MZ");
  dir.Write("bin\\notes.txt", "text");
  dir.Write("bin\\bare", "no extension");
  dir.Write("here.exe", "MZ");  // in the working directory only
  std::filesystem::path oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(std::filesystem::path(Widen(dir.path())));
  struct Case {
    std::string path, file, extensions, found;
  } cases[] = {
      {bin, "tool", "", bin + "/tool.exe"},
      {bin, "script", "", bin + "/script.cmd"},
      {bin, "both", "", bin + "/both.com"},  // the list's order
      {bin, "both", ".EXE;.COM", bin + "/both.exe"},
      {bin, "tool.exe", "", bin + "/tool.exe"},  // an extension of the list: taken as it is
      {bin, "TOOL.EXE", "", bin + "/TOOL.EXE"},
      {bin, "tool.exe", ".CMD", ""},
      {bin, "script", ".COM;.EXE", ""},
      {bin, "notes.txt", "", ""},
      {bin, "notes", "", ""},
      {bin, "bare", "", ""},
      {bin, "tool --wait", "", ""},
      {bin, "", "", ""},
      {";;relative;" + bin + ";", "tool", "", bin + "/tool.exe"},
      {"bin;.", "tool", "", ""},  // relative entries are skipped
      {"", "here", "", ""},       // the working directory is never searched
      {".", "here", "", ""},
      {"C:\\none;" + bin, "tool", ".com;.exe", bin + "/tool.exe"},
      // A name with a directory part is taken as it stands, with the extensions.
      {"", "bin\\tool", "", "bin\\tool.exe"},
      {"", "./here", "", "./here.exe"},
      {"", bin + "\\script", "", bin + "\\script.cmd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.file + " " + c.extensions);
    auto r = LookPath(c.file, c.path, c.extensions);
    EXPECT_EQ(r.value_or(""), c.found);
    if (!r && c.file == "notes") {
      EXPECT_EQ(r.error().What(), "exec: \"notes\": executable file not found in %PATH%");
    }
  }
  std::filesystem::current_path(oldCwd);
}

// Arguments as CommandLineToArgvW and the started program's runtime split
// them again.
TEST(WindowsCommandLine, RoundTripsThroughTheSplitters) {
  const std::vector<std::string> args = {
      "plain",
      "with space",
      "",
      "\"",
      "say \"hi\"",
      "back\\slash",
      "trailing\\",
      "trailing\\\\",
      "quote after backslash\\\"",
      "\\\\server\\share\\",
      "C:\\Program Files\\x\\",
      "tab\there",
      "a\"\"b",
      " ",
      "J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac",
      "%PATH% & | < > ^",
  };
  std::vector<std::string> line = {"prog"};
  line.insert(line.end(), args.begin(), args.end());
  auto made = windows::CommandLine(line);
  ASSERT_TRUE(made) << made.error().What();
  int n = 0;
  LPWSTR* split = ::CommandLineToArgvW(made->c_str(), &n);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  for (int i = 1; i < n; ++i) back.push_back(Narrow(split[i]));
  ::LocalFree(split);
  EXPECT_EQ(back, args) << Narrow(*made);

  // The helper's runtime, which splits its own command line.
  HelperRun run("args");
  std::vector<std::string> started = {Helper()};
  started.insert(started.end(), args.begin(), args.end());
  auto helperLine = windows::CommandLine(started);
  ASSERT_TRUE(helperLine);
  RunLine(*helperLine);
  EXPECT_EQ(run.Lines(), args);

  EXPECT_FALSE(windows::CommandLine({"prog", std::string("nul\0x", 5)}));
}

// cmd.exe runs a batch file with its own syntax: quotes and line breaks
// cannot be passed through it, and % must not expand. What cmd makes of the
// line shows in the arguments a program started through it receives, as
// VS Code's code.cmd passes its own on (%*); a batch file that echoes its
// argument shows what it received, for what has no %: wine's cmd.exe, unlike
// Windows', expands what %1 stood for once more.
TEST(WindowsCommandLine, BatchFilesGetTheirArgumentsInert) {
  testing::TempDir dir;
  std::string script = dir.Write("dir with space\\echo.cmd", "@echo %1\r\n");
  const std::vector<std::string> args = {
      "plain", "with space", "a&b|c<d>e^f", "100%", "%PATH%", "%%", "%~1", "%cd:~,%", "!PATH!", "(x)", "trailing\\", "",
      "J\xc3\xbcrgen",
  };
  HelperRun run("args");
  for (const auto& arg : args) {
    SCOPED_TRACE(arg);
    auto line = windows::BatchCommandLine(Helper(), {arg});
    ASSERT_TRUE(line) << line.error().What();
    auto r = RunLine(*line);
    EXPECT_EQ(r.status, 0u) << r.out;
  }
  EXPECT_EQ(run.Lines(), args);

  for (const auto& arg : args) {
    // The console's code page, not UTF-8, is what cmd writes its output in.
    bool ascii = std::all_of(arg.begin(), arg.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (arg.find('%') != std::string::npos || !ascii) continue;
    SCOPED_TRACE(arg);
    auto line = windows::BatchCommandLine(script, {arg});
    ASSERT_TRUE(line) << line.error().What();
    auto r = RunLine(*line);
    EXPECT_EQ(r.status, 0u);
    // Quoted as given to it; a trailing backslash doubled, so that it does
    // not escape the closing quote.
    std::string want = "\"" + arg + (arg.ends_with("\\") ? "\\" : "") + "\"\r\n";
    EXPECT_EQ(r.out, want) << Narrow(*line);
  }
  for (const std::string& arg : std::vector<std::string>{"say \"hi\"", "line\nbreak", "line\rbreak", std::string("nul\0x", 5)}) {
    auto line = windows::BatchCommandLine(script, {arg});
    ASSERT_FALSE(line) << arg;
    EXPECT_EQ(line.error().What(), "the argument " + Quote(arg) + " cannot be passed to a batch file safely");
  }
  EXPECT_TRUE(windows::IsBatchFile("C:\\x\\code.CMD"));
  EXPECT_TRUE(windows::IsBatchFile("run.bat"));
  EXPECT_FALSE(windows::IsBatchFile("code.exe"));
}

TEST(WindowsEditor, ProgramsAndBatchFilesEditTheFile) {
  testing::TempDir dir;
  std::string file = dir.Write("J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac\\edit me", "text\n");
  {
    HelperRun run("edit");
    auto r = RunEditor(Helper(), "helper", file);
    ASSERT_TRUE(r) << r.error().What();
    EXPECT_EQ(run.Lines(), std::vector<std::string>{file});
    EXPECT_EQ(Slurp(file), "text\nedited\n");
  }
  {
    HelperRun run("exit");
    auto r = RunEditor(Helper(), "helper", file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().What(), "exit status 3");
  }
  // VS Code's code.cmd and its kind.
  std::string batch = dir.Write("my editor\\code.cmd", "@echo cmd edited>>%1\r\n@exit /b 0\r\n");
  auto r = RunEditor(batch, "code.cmd", file);
  ASSERT_TRUE(r) << r.error().What();
  EXPECT_EQ(Slurp(file), "text\nedited\ncmd edited\r\n");
  std::string failing = dir.Write("failing.cmd", "@exit /b 4\r\n");
  r = RunEditor(failing, "failing.cmd", file);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "exit status 4");

  std::string missing = dir.path() + "\\none.exe";
  r = RunEditor(missing, "none", file);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().What().starts_with("fork/exec " + missing + ": ")) << r.error().What();
  // No path reaches cmd.exe that could break its quoting.
  r = RunEditor(batch, "code.cmd", dir.path() + "\\a\"b");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().What().starts_with("fork/exec " + batch + ": the argument ")) << r.error().What();
}

// What the editor started goes with it: nothing of it outlives RunEditor.
TEST(WindowsEditor, TheJobEndsWhatTheEditorStarted) {
  testing::TempDir dir;
  std::string file = dir.Write("f", "x");
  HelperRun run("spawn");
  auto r = RunEditor(Helper(), "helper", file);
  ASSERT_TRUE(r) << r.error().What();
  auto lines = run.Lines();
  ASSERT_EQ(lines.size(), 1u);
  DWORD child = static_cast<DWORD>(std::stoul(lines[0]));
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, child);
  if (h) {
    // It sleeps two minutes unless killed.
    EXPECT_EQ(::WaitForSingleObject(h, 60000), WAIT_OBJECT_0) << "the editor's child still runs";
    ::CloseHandle(h);
  }
}

// Two connected sockets on the loopback.
struct SocketPair {
  SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
  SocketPair() {
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener, 1), 0);
    EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    a = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(::connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    b = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
  }
  ~SocketPair() {
    if (a != INVALID_SOCKET) ::closesocket(a);
    if (b != INVALID_SOCKET) ::closesocket(b);
    ::WSACleanup();
  }
};

TEST(WindowsNet, WaitForSocketsTellsWhatIsReady) {
  SocketPair pair;
  ASSERT_NE(pair.b, INVALID_SOCKET);
  SocketWait quiet[] = {{pair.a, true, false}};
  EXPECT_EQ(WaitForSockets(quiet, 0), 0);
  EXPECT_FALSE(quiet[0].readable || quiet[0].writable || quiet[0].woken);

  ASSERT_EQ(::send(pair.b, "x", 1, 0), 1);
  SocketWait both[] = {{pair.a, true, true}, {pair.b, false, true}};
  EXPECT_EQ(WaitForSockets(both, 10000), 2);
  EXPECT_TRUE(both[0].readable && both[0].writable && both[0].woken);
  EXPECT_TRUE(!both[1].readable && both[1].writable && both[1].woken);

  // A peer that went away reads as readable: the read tells.
  ::closesocket(pair.b);
  pair.b = INVALID_SOCKET;
  char c;
  ASSERT_EQ(::recv(pair.a, &c, 1, 0), 1);
  SocketWait hungUp[] = {{pair.a, true, false}};
  EXPECT_EQ(WaitForSockets(hungUp, 10000), 1);
  EXPECT_TRUE(hungUp[0].readable);
}

// The login's callback port is this program's alone, and stopping the
// server wakes the accept it blocks in.
TEST(WindowsNet, CallbackServerHoldsItsPortAndStops) {
  auto listener = auth::Listener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener) << listener.error().What();
  int port = (*listener)->Port();
  std::string where = "127.0.0.1:" + std::to_string(port);
  auto second = auth::Listener::Listen("127.0.0.1", port);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().What().starts_with("listen tcp " + where + ": bind: ")) << second.error().What();
  {
    // Not even a socket that asks to share the address gets it.
    WSADATA wsa;
    ::WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    EXPECT_NE(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::closesocket(s);
    ::WSACleanup();
  }

  auth::HttpServer server(std::move(*listener), [](const auth::ServerRequest& req) {
    auth::ServerResponse response;
    response.body = "seen " + req.Path();
    return response;
  });
  ASSERT_TRUE(server.Start());
  {
    // One request served: the server is back in accept.
    SocketPair unused;  // winsock started
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::string request = "GET /callback HTTP/1.1\r\nHost: " + where + "\r\n\r\n";
    ASSERT_EQ(::send(s, request.data(), static_cast<int>(request.size()), 0), static_cast<int>(request.size()));
    std::string answer;
    char buf[1024];
    for (int n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    ::closesocket(s);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_TRUE(answer.ends_with("seen /callback")) << answer;
  }
  auto stopped = std::async(std::launch::async, [&] { return server.Shutdown(); });
  if (stopped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "Shutdown still waits for the blocked accept after a minute\n");
    std::_Exit(1);
  }
  EXPECT_TRUE(stopped.get());
  EXPECT_EQ(server.Wait(), std::nullopt);
  // The port is free again.
  auto again = auth::Listener::Listen("127.0.0.1", port);
  EXPECT_TRUE(again) << again.error().What();
}

// A user profile, a temporary directory and files with names beyond the
// ANSI code page, through the wide calls.
TEST(WindowsNames, NonAsciiNamesThroughEveryCall) {
  testing::TempDir base;
  const std::string dir = base.path() + "\\J\xc3\xbcrgen \xe6\x97\xa5\xe6\x9c\xac";
  ASSERT_TRUE(MkdirAll(dir + "\\.config\\caf\xc3\xa9", 0700));
  EXPECT_TRUE(IsDirectory(dir + "\\.config\\caf\xc3\xa9"));
  ExpectOwnerOnly(dir);
  std::string file = dir + "\\k\xc3\xa4se.yaml";
  ASSERT_TRUE(WriteFileAtomic(file, "inhalt", 0600));
  EXPECT_EQ(ReadFile(file).value_or("?"), "inhalt");
  EXPECT_EQ(ReadRegularFile(file, 100).value_or("?"), "inhalt");
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(RegularFileSize(file), 6u);
  EXPECT_EQ(PermissionsOf(file), 0600u);
  EXPECT_EQ(PathExists(file), true);
  auto real = RealPath(file);
  ASSERT_TRUE(real);
  EXPECT_TRUE(real->ends_with("\\k\xc3\xa4se.yaml")) << *real;
  {
    auto t = TempFile::Create({.names = [&](uint64_t n) { return dir + "\\\xe6\x97\xa5-" + std::to_string(n % 1000); }});
    ASSERT_TRUE(t) << t.error().What();
    EXPECT_TRUE(t->Name().starts_with(dir + "\\\xe6\x97\xa5-")) << t->Name();
    EXPECT_TRUE(FileExists(t->Name()));
    ASSERT_TRUE(t->Place(dir + "\\placed \xe6\x97\xa5"));
  }
  EXPECT_EQ(ReadFile(dir + "\\placed \xe6\x97\xa5").value_or("?"), "");
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{".config", "k\xc3\xa4se.yaml", "placed \xe6\x97\xa5"}));

  // The system's temporary directory and the user profile, from the variables.
  testing::ScopedEnv tmp("TMP", dir);
  EXPECT_EQ(DefaultTempDir(), dir);
  testing::ScopedEnv profile("USERPROFILE", dir);
  EXPECT_EQ(ProcessVariable("USERPROFILE"), dir);
  EXPECT_EQ(Environment::Process().HomeDir().value_or("?"), dir);

  // A program that runs from there knows its own path.
  std::string exe = dir + "\\pr\xc3\xb6gram.exe";
  ASSERT_TRUE(::CopyFileW(Widen(Helper()).c_str(), Widen(exe).c_str(), FALSE));
  HelperRun run("exe");
  auto line = windows::CommandLine({exe});
  ASSERT_TRUE(line);
  RunLine(*line);
  EXPECT_EQ(run.Lines(), std::vector<std::string>{exe});
}

TEST(WindowsProcess, OwnPathAndTheSystemsNames) {
  auto self = ExecutablePath();
  ASSERT_TRUE(self) << self.error().What();
  EXPECT_TRUE(IsAbsolutePath(*self)) << *self;
  EXPECT_TRUE(self->ends_with("\\base_test.exe")) << *self;
  EXPECT_TRUE(FileExists(*self));
  EXPECT_STREQ(kSystemName, "windows");
  EXPECT_STREQ(kHomeVariable, "USERPROFILE");
  EXPECT_EQ(kBrowserOpener, (std::vector<std::string>{"rundll32", "url.dll,FileProtocolHandler"}));
  EXPECT_TRUE(IsAbsolutePath(DefaultTempDir())) << DefaultTempDir();
}

}  // namespace
}  // namespace morlo
