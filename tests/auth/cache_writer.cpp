// Stores one token set in the cache under the key "k", again and again:
// the process the kill test stops at random moments.
// Usage: cache_writer <access token> <times>

#include <cstdlib>

#include "auth/cache.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // HOME as the test hands it over.
  const morlo::Environment env = morlo::Environment::Process();
  morlo::auth::Response r;
  r.AccessToken = argv[1];
  r.Claims = {{"exp", 2e9}};
  for (int i = std::atoi(argv[2]); i > 0; --i) morlo::auth::writeCache(env, "k", r);
  return 0;
}
