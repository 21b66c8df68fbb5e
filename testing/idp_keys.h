#pragma once
// Signing keys of every kind the token verifier accepts, their public JWK
// form, and JWTs signed with them: the identity provider stand-in's keys and
// the material of the verification tests.

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;

namespace morlo::testing {

struct TestKey {
  std::string kid;
  std::string alg;                  // RS256 ... HS512
  std::shared_ptr<EVP_PKEY> pkey;   // RSA or EC
  std::string secret;               // HS*

  // The public JWK ("kty", "kid" and n/e, crv/x/y or k).
  nlohmann::json PublicJWK() const;
};

// A key for `alg`; keys of one family are made once per process and shared.
TestKey MakeTestKey(const std::string& alg, const std::string& kid);

// header: {"alg": key.alg, "kid": key.kid, "typ": "JWT"} merged with `header`
// (a null member removes one).
std::string SignToken(const TestKey& key, const nlohmann::json& claims, const nlohmann::json& header = nullptr);

// {"keys": [...]} of the keys' public forms.
std::string JWKSText(const std::vector<TestKey>& keys);

}  // namespace morlo::testing
