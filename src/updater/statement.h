#pragma once
// The signed statement published beside each build (<build>.sig): which
// program, version, system and processor the build is and its SHA-256,
// signed with an Ed25519 key. The self-update puts a build in place only
// when a key this build carries signed it, so that whoever controls the
// download server cannot hand out other code.
//
//   morloctl build statement 1
//   name morloctl
//   version 1.8.3
//   os linux
//   arch amd64
//   sha256 <64 hexadecimal digits>
//   key <the key's ID, 16 hexadecimal digits>
//   signature <base64url of the signature of every line above>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/error.h"

namespace morlo::updater {

struct Statement {
  std::string name, version, os, arch, sha256, key;
};

// The public keys a build trusts.
class Keyring {
 public:
  static Result<Keyring> FromPEM(const std::vector<std::string_view>& pems);
  // The keys the build was made with (the PEM files of MORLO_UPDATE_KEYS);
  // an error when one of them is no Ed25519 public key.
  static const Result<Keyring>& BuiltIn();
  bool Empty() const { return keys_.empty(); }
  size_t Size() const { return keys_.size(); }
  const Ed25519PublicKey* Find(std::string_view id) const;

 private:
  std::vector<Ed25519PublicKey> keys_;
};

// The statement a signed text holds, when it is well formed and one of the
// keys signed it.
Result<Statement> VerifyStatement(std::string_view text, const Keyring& keys);

// The running program as a statement names it.
struct Platform {
  std::string name, os, arch, version;
};
// Whether the statement is one for this program: its name, system and
// processor, and a version no older than the running one.
Result<> CheckStatement(const Statement& s, const Platform& self);

// Orders versions such as "1.8.3", "v1.10.0" and "1.9.0-rc.1" (a
// pre-release before its release): negative, zero or positive; nullopt when
// either is no version.
std::optional<int> CompareVersions(std::string_view a, std::string_view b);

}  // namespace morlo::updater
