#pragma once
// Encodings, digests and random bytes on OpenSSL.

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace morlo {

std::string Base64Encode(std::string_view data);
// base64url alphabet; `pad` keeps the trailing "=".
std::string Base64URLEncode(std::string_view data, bool pad = false);
// Accepts base64url with or without padding.
Result<std::string> Base64URLDecode(std::string_view text);

std::string Sha256(std::string_view data);

// SHA-256 of data fed in pieces, for files too large to hold.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(std::string_view piece);
  std::string Final();  // the 32 raw bytes

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Lower-case hexadecimal digits, two per byte.
std::string HexEncode(std::string_view data);

// An Ed25519 public key, as PEM's SubjectPublicKeyInfo gives it.
class Ed25519PublicKey {
 public:
  static Result<Ed25519PublicKey> FromPEM(std::string_view pem);
  // The first 16 hexadecimal digits of the SHA-256 of the key's DER form:
  // what a signature names its key by.
  const std::string& ID() const { return id_; }
  bool Verify(std::string_view message, std::string_view signature) const;

 private:
  std::string raw_;  // the 32 bytes of the key
  std::string id_;
};

// Bytes from the system's cryptographic random source.
Result<std::string> RandomBytes(size_t n);

}  // namespace morlo
