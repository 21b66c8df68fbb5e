#include "auth/context.h"

#include "base/crypto.h"

namespace morlo::auth {

Context::Context(Environment environment, std::shared_ptr<http::Client> client)
    : env(std::move(environment)), randomBytes([](size_t n) { return RandomBytes(n); }), http(std::move(client)) {}

}  // namespace morlo::auth
