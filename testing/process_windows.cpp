// The helpers of testing/process.h that Windows has: temporary directories
// and the process environment, through the system's wide calls.

#include "testing/process.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/windows/wide.h"

namespace morlo::testing {
namespace {

using windows::Narrow;
using windows::Widen;

std::filesystem::path pathOf(const std::string& utf8) { return std::filesystem::path(Widen(utf8)); }

}  // namespace

TempDir::TempDir() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path dir = base / (L"morlo-test-" + std::to_wstring(random()));
    if (std::filesystem::create_directory(dir)) {
      path_ = Narrow(dir.native());
      return;
    }
  }
  throw std::runtime_error("no free name for a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(pathOf(path_), ec);
}

std::string TempDir::Write(const std::string& relative, const std::string& content, int mode) const {
  std::filesystem::path p = pathOf(path_) / pathOf(relative);
  std::filesystem::create_directories(p.parent_path());
  std::filesystem::remove(p);
  // Owner-only from the start, as the platform makes its files.
  windows::OwnerOnly owner;
  HANDLE h = ::CreateFileW(p.c_str(), GENERIC_WRITE, 0, (mode & 077) == 0 ? owner.Attributes() : nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  bool ok = h != INVALID_HANDLE_VALUE &&
            ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size();
  if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot write " + Narrow(p.native()));
  return Narrow(p.native());
}

std::string TempDir::Read(const std::string& relative) const {
  std::ifstream f(pathOf(path_) / pathOf(relative), std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The C runtime keeps the narrow and the wide environment (and the system's)
// in step; the wide one holds every name.
void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  // An empty value removes the variable, as the runtime has no empty ones.
  ::_wputenv_s(Widen(name).c_str(), value ? Widen(*value).c_str() : L"");
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const wchar_t* old = ::_wgetenv(Widen(name).c_str())) old_ = Narrow(old);
  SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() { SetEnv(name_, old_); }

}  // namespace morlo::testing
