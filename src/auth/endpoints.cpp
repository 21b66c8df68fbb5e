#include "auth/endpoints.h"

#include "auth/seams.h"

namespace morlo::auth {

std::string DefaultIdpURL() {
  std::string url = seams().env.Get("MORLOCTL_IDP_URL");
  return url.empty() ? kDefaultIdpURL : url;
}

std::string OpenIDConnectURL(const std::string& base, const std::string& realm, const std::string& endpoint) {
  return base + "/auth/realms/" + realm + "/protocol/openid-connect" + endpoint;
}

}  // namespace morlo::auth
