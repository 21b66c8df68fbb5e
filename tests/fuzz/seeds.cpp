// Writes the seeds that need the project's own code or the test helpers:
// key sets with tokens signed by the test provider's keys, and edit files
// of deployments. Usage: fuzz_seeds <corpus directory>
// (Not a test: run by hand when these inputs change.)

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "editor/editor.h"
#include "testing/idp_keys.h"

namespace {

using namespace morlo;
namespace pb = api::pb;
namespace fs = std::filesystem;

void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

void Tokens(const fs::path& dir) {
  const std::string algs[] = {"RS256", "PS384", "ES256", "ES384", "ES512", "HS256", "HS512"};
  std::vector<testing::TestKey> keys;
  for (const auto& alg : algs) keys.push_back(testing::MakeTestKey(alg, "kid-" + alg));
  nlohmann::json claims = {{"exp", 4102444800}, {"iat", 1700000000}, {"nbf", 0}, {"nonce", "n-0S6_WzA2Mj"},
                           {"sub", "user"}, {"aud", {"morloctl", "account"}}, {"scope", "openid email"}};
  // Small key sets keep the inputs short: one key each, plus one set of all.
  for (const auto& key : keys) {
    std::string token = testing::SignToken(key, claims);
    Put(dir, "token-" + key.alg, testing::JWKSText({key}) + "\n" + token);
    nlohmann::json answer = {{"access_token", "at"}, {"id_token", token}, {"expires_in", 300},
                             {"refresh_expires_in", 1800}, {"refresh_token", "rt"}, {"token_type", "Bearer"},
                             {"not-before-policy", 0}, {"session_state", "s"}, {"scope", "openid"}};
    Put(dir, "answer-" + key.alg, testing::JWKSText({key}) + "\n" + answer.dump());
  }
  Put(dir, "all-keys", testing::JWKSText(keys) + "\n" + testing::SignToken(keys[0], {{"exp", 1}}));
  Put(dir, "single-key", keys[5].PublicJWK().dump() + "\n" +
                             testing::SignToken(keys[5], claims, {{"alg", "none"}}));
}

pb::EnvVar Var(pb::EnvVar::VarType type, std::string name, std::string value, std::string key = "") {
  pb::EnvVar v;
  v.set_type(type);
  v.set_name(std::move(name));
  v.set_value(std::move(value));
  v.set_key(std::move(key));
  return v;
}

void EditFiles(const fs::path& dir) {
  pb::Deployment bare;
  bare.set_app_namespace("kelt-app");
  bare.set_app_name("static");
  pb::Deployment rich = bare;
  rich.set_update_strategy(pb::STABLE);
  *rich.add_env() = Var(pb::EnvVar::PLAIN, "PORT", "8080");
  *rich.add_env() = Var(pb::EnvVar::SECRET, "DB_PASS", "a: 'b'", "db");
  *rich.add_env() = Var(pb::EnvVar::SECRET, "CERT", "line1\nline2\n", "cert");
  *rich.add_env() = Var(pb::EnvVar::PLAIN, "FLAG", "yes");
  pb::Ingress web;
  web.set_name("web");
  web.set_subdomain("www");
  web.add_cnames("a.example");
  *rich.add_ingress() = web;
  pb::Ingress api = web;
  api.set_type(pb::Ingress::GRPC);
  api.set_name("api");
  api.clear_cnames();
  *rich.add_ingress() = api;
  rich.set_app_patch("replicas: 2\nimage: x\nenv:\n- name: A\n  value: b\nresources:\n  limits:\n    cpu: 500m\n");
  int n = 0;
  for (const auto& d : {bare, rich}) {
    auto text = client::editDocument(d);
    if (!text) {
      std::cerr << text.error().What() << "\n";
      continue;
    }
    Put(dir, "deployment-" + std::to_string(n++), *text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <corpus directory>\n";
    return 2;
  }
  fs::path root = argv[1];
  Tokens(root / "tokens");
  EditFiles(root / "edit_file");
  return 0;
}
