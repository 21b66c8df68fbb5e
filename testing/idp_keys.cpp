#include "testing/idp_keys.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <map>
#include <mutex>
#include <stdexcept>

#include "base/crypto.h"

namespace morlo::testing {
namespace {

const EVP_MD* Digest(const std::string& alg) {
  std::string bits = alg.substr(2);
  return bits == "256" ? EVP_sha256() : bits == "384" ? EVP_sha384() : EVP_sha512();
}

std::shared_ptr<EVP_PKEY> Generate(const std::string& family) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<EVP_PKEY>> made;
  std::lock_guard lock(mu);
  auto& key = made[family];
  if (!key) {
    EVP_PKEY* raw = family == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                    : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", family.c_str());
    if (!raw) throw std::runtime_error("key generation failed");
    key.reset(raw, EVP_PKEY_free);
  }
  return key;
}

std::string Bytes(EVP_PKEY* key, const char* param, int pad = 0) {
  BIGNUM* bn = nullptr;
  EVP_PKEY_get_bn_param(key, param, &bn);
  int n = pad ? pad : BN_num_bytes(bn);
  std::string out(static_cast<size_t>(n), '\0');
  BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), n);
  BN_free(bn);
  return out;
}

std::string CurveOf(const std::string& alg) {
  return alg == "ES256" ? "P-256" : alg == "ES384" ? "P-384" : "P-521";
}

int CoordinateSize(const std::string& crv) { return crv == "P-256" ? 32 : crv == "P-384" ? 48 : 66; }

}  // namespace

nlohmann::json TestKey::PublicJWK() const {
  nlohmann::json jwk = {{"kid", kid}, {"alg", alg}, {"use", "sig"}};
  if (alg[0] == 'H') {
    jwk["kty"] = "oct";
    jwk["k"] = Base64URLEncode(secret);
  } else if (alg[0] == 'E') {
    std::string crv = CurveOf(alg);
    jwk["kty"] = "EC";
    jwk["crv"] = crv;
    jwk["x"] = Base64URLEncode(Bytes(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_X, CoordinateSize(crv)));
    jwk["y"] = Base64URLEncode(Bytes(pkey.get(), OSSL_PKEY_PARAM_EC_PUB_Y, CoordinateSize(crv)));
  } else {
    jwk["kty"] = "RSA";
    jwk["n"] = Base64URLEncode(Bytes(pkey.get(), OSSL_PKEY_PARAM_RSA_N));
    jwk["e"] = Base64URLEncode(Bytes(pkey.get(), OSSL_PKEY_PARAM_RSA_E));
  }
  return jwk;
}

TestKey MakeTestKey(const std::string& alg, const std::string& kid) {
  TestKey key{kid, alg, nullptr, {}};
  if (alg[0] == 'H') {
    key.secret = "a shared secret of the test provider, 32+ bytes long";
  } else if (alg[0] == 'E') {
    key.pkey = Generate(CurveOf(alg));
  } else {
    key.pkey = Generate("RSA");
  }
  return key;
}

std::string SignToken(const TestKey& key, const nlohmann::json& claims, const nlohmann::json& header) {
  nlohmann::json h = {{"alg", key.alg}, {"kid", key.kid}, {"typ", "JWT"}};
  if (header.is_object()) h.merge_patch(header);
  std::string input = Base64URLEncode(h.dump()) + "." + Base64URLEncode(claims.dump());
  std::string sig;
  const EVP_MD* md = Digest(key.alg);
  if (key.alg[0] == 'H') {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(md, key.secret.data(), static_cast<int>(key.secret.size()),
         reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &len);
    sig.assign(reinterpret_cast<char*>(mac), len);
  } else {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_DigestSignInit(ctx, &pctx, md, nullptr, key.pkey.get());
    if (key.alg[0] == 'P') {
      EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING);
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST);
    }
    size_t len = 0;
    EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size());
    std::string der(len, '\0');
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(der.data()), &len,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    der.resize(len);
    EVP_MD_CTX_free(ctx);
    if (key.alg[0] == 'E') {
      // DER to the JWS form: R and S side by side, each padded.
      const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
      ECDSA_SIG* es = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
      int size = CoordinateSize(CurveOf(key.alg));
      std::string raw(static_cast<size_t>(2 * size), '\0');
      BN_bn2binpad(ECDSA_SIG_get0_r(es), reinterpret_cast<unsigned char*>(raw.data()), size);
      BN_bn2binpad(ECDSA_SIG_get0_s(es), reinterpret_cast<unsigned char*>(raw.data()) + size, size);
      ECDSA_SIG_free(es);
      sig = raw;
    } else {
      sig = der;
    }
  }
  return input + "." + Base64URLEncode(sig);
}

std::string JWKSText(const std::vector<TestKey>& keys) {
  nlohmann::json set = {{"keys", nlohmann::json::array()}};
  for (const auto& k : keys) set["keys"].push_back(k.PublicJWK());
  return set.dump();
}

}  // namespace morlo::testing
