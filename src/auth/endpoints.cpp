#include "auth/endpoints.h"

namespace morlo::auth {

std::string DefaultIdpURL(const Environment& env) {
  std::string url = env.Get("MORLOCTL_IDP_URL");
  return url.empty() ? kDefaultIdpURL : url;
}

std::string OpenIDConnectURL(const std::string& base, const std::string& realm, const std::string& endpoint) {
  return base + "/auth/realms/" + realm + "/protocol/openid-connect" + endpoint;
}

}  // namespace morlo::auth
