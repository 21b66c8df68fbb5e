#pragma once
// The boundary to the system's wide-character calls: UTF-8 inside, UTF-16
// outside, and the system's error numbers as the C library's.

#include <windows.h>

#include <string>
#include <string_view>

// windows.h names these as macros, which clash with the program's own names.
#undef GetMessage
#undef DeleteFile
#undef CreateFile
#undef RemoveDirectory
#undef CopyFile
#undef MoveFile

namespace morlo::windows {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);

// The errno value that stands for a system error, for callers that tell errors apart.
int ErrnoOf(DWORD error);

// The security of an object only its owner (the current user) may reach:
// a protected access list that grants this user all and nobody else
// anything. Null attributes where the user's identity cannot be had.
class OwnerOnly {
 public:
  OwnerOnly();
  ~OwnerOnly();
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  SECURITY_ATTRIBUTES* Attributes() { return ok_ ? &attributes_ : nullptr; }
  PACL Acl() const { return acl_; }

 private:
  bool ok_ = false;
  PACL acl_ = nullptr;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
};

// Gives the object behind handle the owner-only access list; false when it cannot.
bool MakeOwnerOnly(HANDLE handle);
// Gives it back the access its directory passes on, nothing of its own; false when it cannot.
bool InheritAccess(HANDLE handle);
// Whether the object's access list grants nobody but the current user (and
// the system itself) anything: owner-only, whoever made it so. The handle
// needs READ_CONTROL.
bool IsOwnerOnly(HANDLE handle);
bool IsOwnerOnly(const std::wstring& path);

}  // namespace morlo::windows
