#include "auth/seams.h"

#include "base/crypto.h"

namespace morlo::auth {
namespace {

Seams Defaults() {
  Seams s;
  s.env = Environment::Process();
  s.randomBytes = [](size_t n) { return RandomBytes(n); };
  return s;
}

}  // namespace

Seams& seams() {
  static Seams s = Defaults();
  return s;
}

void ResetSeams() { seams() = Defaults(); }

}  // namespace morlo::auth
