#include "auth/jwt.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cmath>
#include <memory>

#include "auth/endpoints.h"
#include "record/json_text.h"
#include "base/crypto.h"
#include "net/http.h"
#include "base/strings.h"

namespace morlo::auth {
namespace {

template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using MDCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM, OSSL_PARAM_free>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using EcSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

enum class KeyKind { RSA, EC, Symmetric };

struct Algorithm {
  const char* name;
  KeyKind kind;
  const EVP_MD* (*digest)();
  bool pss;
  const char* curve;  // EC only: the curve its signatures are made on
  int coordinateSize;
};

const Algorithm kAlgorithms[] = {
    {"RS256", KeyKind::RSA, EVP_sha256, false, nullptr, 0},
    {"RS384", KeyKind::RSA, EVP_sha384, false, nullptr, 0},
    {"RS512", KeyKind::RSA, EVP_sha512, false, nullptr, 0},
    {"PS256", KeyKind::RSA, EVP_sha256, true, nullptr, 0},
    {"PS384", KeyKind::RSA, EVP_sha384, true, nullptr, 0},
    {"PS512", KeyKind::RSA, EVP_sha512, true, nullptr, 0},
    {"ES256", KeyKind::EC, EVP_sha256, false, "P-256", 32},
    {"ES384", KeyKind::EC, EVP_sha384, false, "P-384", 48},
    {"ES512", KeyKind::EC, EVP_sha512, false, "P-521", 66},
    {"HS256", KeyKind::Symmetric, EVP_sha256, false, nullptr, 0},
    {"HS384", KeyKind::Symmetric, EVP_sha384, false, nullptr, 0},
    {"HS512", KeyKind::Symmetric, EVP_sha512, false, nullptr, 0},
};

struct Curve {
  const char* jwkName;
  const char* opensslName;
  int coordinateSize;
};
const Curve kCurves[] = {
    {"P-256", "prime256v1", 32},
    {"P-384", "secp384r1", 48},
    {"P-521", "secp521r1", 66},
};

const Error kInvalidKey("key is of invalid type");
const Error kBadSignature("signature is invalid");

std::string Member(const nlohmann::json& key, const char* name) {
  auto it = key.find(name);
  return it != key.end() && it->is_string() ? it->get<std::string>() : "";
}

Result<std::string> Decoded(const nlohmann::json& key, const char* name) {
  std::string v = Member(key, name);
  if (v.empty()) return Fail(kInvalidKey);
  auto bytes = Base64URLDecode(v);
  if (!bytes || bytes->empty()) return Fail(kInvalidKey);
  return bytes;
}

BigNum ToBigNum(const std::string& bytes) {
  return BigNum(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
}

PKey FromData(const char* type, OSSL_PARAM_BLD* bld) {
  Params params(OSSL_PARAM_BLD_to_param(bld));
  PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* raw = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
    return nullptr;
  }
  return PKey(raw);
}

Result<PKey> RSAKey(const nlohmann::json& jwk) {
  if (Member(jwk, "kty") != "RSA") return Fail(kInvalidKey);
  auto n = Decoded(jwk, "n");
  auto e = Decoded(jwk, "e");
  if (!n || !e) return Fail(kInvalidKey);
  BigNum bn = ToBigNum(*n), be = ToBigNum(*e);
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
      !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get())) {
    return Fail(kInvalidKey);
  }
  PKey key = FromData("RSA", bld.get());
  if (!key) return Fail(kInvalidKey);
  return key;
}

Result<PKey> ECKey(const nlohmann::json& jwk, const char* curveName) {
  if (Member(jwk, "kty") != "EC" || Member(jwk, "crv") != curveName) return Fail(kInvalidKey);
  const Curve* curve = nullptr;
  for (const auto& c : kCurves) {
    if (Member(jwk, "crv") == c.jwkName) curve = &c;
  }
  auto x = Decoded(jwk, "x");
  auto y = Decoded(jwk, "y");
  if (!curve || !x || !y) return Fail(kInvalidKey);
  size_t size = static_cast<size_t>(curve->coordinateSize);
  if (x->size() > size || y->size() > size) return Fail(kInvalidKey);
  // Uncompressed point: 0x04, X and Y each padded to the field size.
  std::string point(1, '\x04');
  point += std::string(size - x->size(), '\0') + *x;
  point += std::string(size - y->size(), '\0') + *y;
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      !OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve->opensslName, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size())) {
    return Fail(kInvalidKey);
  }
  PKey key = FromData("EC", bld.get());
  if (!key) return Fail(kInvalidKey);
  // A point off the curve is not a key.
  PKeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_public_check(check.get()) != 1) return Fail(kInvalidKey);
  return key;
}

Result<> VerifyWithKey(const Algorithm& alg, EVP_PKEY* key, std::string_view signingInput, const std::string& sig) {
  MDCtx md(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!md || EVP_DigestVerifyInit(md.get(), &pctx, alg.digest(), nullptr, key) != 1) return Fail(kInvalidKey);
  if (alg.pss && (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) <= 0 ||
                  EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_AUTO) <= 0)) {
    return Fail(kInvalidKey);
  }
  int ok = EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                            reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size());
  ERR_clear_error();
  if (ok != 1) return Fail(kBadSignature);
  return {};
}

Result<> VerifySignature(const std::string& algName, const nlohmann::json& jwk, std::string_view signingInput,
                         const std::string& sig) {
  if (algName == "none") return Fail("'none' signature type is not allowed");
  const Algorithm* alg = nullptr;
  for (const auto& a : kAlgorithms) {
    if (algName == a.name) alg = &a;
  }
  if (!alg) return Fail("signing method " + algName + " is unavailable");
  switch (alg->kind) {
    case KeyKind::RSA: {
      auto key = RSAKey(jwk);
      if (!key) return Fail(key.error());
      return VerifyWithKey(*alg, key->get(), signingInput, sig);
    }
    case KeyKind::EC: {
      auto key = ECKey(jwk, alg->curve);
      if (!key) return Fail(key.error());
      size_t half = static_cast<size_t>(alg->coordinateSize);
      if (sig.size() != 2 * half) return Fail(kBadSignature);
      // JWS carries R and S side by side; OpenSSL wants DER.
      EcSig es(ECDSA_SIG_new());
      BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), static_cast<int>(half), nullptr);
      BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data() + half), static_cast<int>(half), nullptr);
      if (!es || !r || !s || ECDSA_SIG_set0(es.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return Fail(kBadSignature);
      }
      unsigned char* der = nullptr;
      int len = i2d_ECDSA_SIG(es.get(), &der);
      if (len <= 0) return Fail(kBadSignature);
      std::string derSig(reinterpret_cast<char*>(der), static_cast<size_t>(len));
      OPENSSL_free(der);
      return VerifyWithKey(*alg, key->get(), signingInput, derSig);
    }
    case KeyKind::Symmetric: {
      if (Member(jwk, "kty") != "oct") return Fail(kInvalidKey);
      auto secret = Decoded(jwk, "k");
      if (!secret) return Fail(kInvalidKey);
      unsigned char mac[EVP_MAX_MD_SIZE];
      unsigned int macLen = 0;
      if (!HMAC(alg->digest(), secret->data(), static_cast<int>(secret->size()),
                reinterpret_cast<const unsigned char*>(signingInput.data()), signingInput.size(), mac, &macLen)) {
        return Fail(kBadSignature);
      }
      if (sig.size() != macLen || CRYPTO_memcmp(sig.data(), mac, macLen) != 0) return Fail(kBadSignature);
      return {};
    }
  }
  return Fail(kInvalidKey);
}

Result<nlohmann::json> DecodeSegment(std::string_view segment) {
  auto bytes = Base64URLDecode(segment);
  if (!bytes) return Fail(bytes.error());
  auto doc = jsontext::Read<nlohmann::json>(*bytes);
  if (!doc) return Fail(doc.error());
  if (!doc->is_object()) return Fail("json: cannot unmarshal " + jsontext::TypeName(*doc) + " into Go value of type map[string]interface {}");
  return doc;
}

// A time claim check: absent or 0 passes, a value that is not a number fails.
bool TimeClaimHolds(const nlohmann::json& claims, const char* name, bool (*holds)(double claim, double now),
                    double now) {
  auto it = claims.find(name);
  if (it == claims.end()) return true;
  if (!it->is_number()) return false;
  double v = it->get<double>();
  if (v == 0) return true;
  return holds(v, now);
}

}  // namespace

Result<JWKS> ParseJWKS(std::string_view text) {
  auto doc = jsontext::Read<nlohmann::json>(text);
  if (!doc) return Fail("failed to unmarshal JWK: ", doc.error());
  if (!doc->is_object()) {
    return Fail("failed to unmarshal JWK: ", Error("json: cannot unmarshal " + jsontext::TypeName(*doc) + " into Go value of type jwk"));
  }
  JWKS set;
  auto add = [&](const nlohmann::json& key) {
    if (!key.is_object()) return false;
    auto kid = key.find("kid");
    if (kid != key.end() && kid->is_string()) set.keys.push_back({kid->get<std::string>(), key});
    return true;
  };
  auto keys = doc->find("keys");
  if (keys == doc->end()) {
    add(*doc);
    return set;
  }
  if (!keys->is_array()) {
    return Fail("failed to unmarshal JWK: ", Error("json: cannot unmarshal " + jsontext::TypeName(*keys) + " into Go value of type []jwk"));
  }
  for (const auto& key : *keys) {
    if (!add(key)) {
      return Fail("failed to unmarshal JWK: ", Error("json: cannot unmarshal " + jsontext::TypeName(key) + " into Go value of type jwk"));
    }
  }
  return set;
}

Result<JWKS> getKeycloakJwks(http::Client& client, const std::string& domain, const std::string& realm) {
  auto res = client.Get(OpenIDConnectURL(domain, realm, "/certs"), kMaxProviderAnswer);
  if (!res) return Fail("failed to fetch remote JWK: ", res.error());
  if (res->status != 200) return Fail("failed to fetch remote JWK (status != 200)");
  return ParseJWKS(res->body);
}

Result<nlohmann::json> parseClaimsFromToken(const std::string& token, const JWKS& jwks,
                                            std::chrono::system_clock::time_point now) {
  auto parts = Split(token, ".");
  if (parts.size() != 3) return Fail("token contains an invalid number of segments");
  auto header = DecodeSegment(parts[0]);
  if (!header) return Fail(header.error());
  auto claims = DecodeSegment(parts[1]);
  if (!claims) return Fail(claims.error());
  auto signature = Base64URLDecode(parts[2]);
  if (!signature) return Fail(signature.error());

  auto kid = header->find("kid");
  if (kid == header->end() || !kid->is_string()) return Fail("expected kid in jwt header");
  const JWK* key = nullptr;
  for (const auto& k : jwks.keys) {
    if (k.kid == kid->get_ref<const std::string&>()) {
      key = &k;  // the first of a duplicated kid
      break;
    }
  }
  if (!key) return Fail("no key for kid");

  // Time claims in this order; the last failing one names the problem. An
  // "iat" in the future is tolerated (a provider clock slightly ahead must
  // not block a login), but it never hides an expired or not yet valid token.
  double seconds = std::floor(std::chrono::duration<double>(now.time_since_epoch()).count());
  std::string problem;
  if (!TimeClaimHolds(*claims, "exp", [](double exp, double t) { return t < exp; }, seconds)) problem = "Token is expired";
  if (!TimeClaimHolds(*claims, "nbf", [](double nbf, double t) { return t >= nbf; }, seconds)) {
    problem = "Token is not valid yet";
  }

  auto alg = header->find("alg");
  std::string algName = alg != header->end() && alg->is_string() ? alg->get<std::string>() : "";
  std::string_view signingInput(token.data(), parts[0].size() + 1 + parts[1].size());
  if (auto ok = VerifySignature(algName, key->members, signingInput, *signature); !ok) return Fail(ok.error());

  if (!problem.empty()) return Fail(problem);
  return claims;
}

}  // namespace morlo::auth
