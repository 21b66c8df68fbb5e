#include "auth/open_url.h"

#include "base/env.h"
#include "platform/process.h"

namespace morlo::auth {

Result<> openURL(const std::string& url, const Environment& env) {
  auto path = LookPath(kBrowserOpener[0], env.Get("PATH"), env.Get("PATHEXT"));
  if (!path) return Fail(path.error());
  std::vector<std::string> args = kBrowserOpener;
  args.push_back(url);
  // Nobody waits for the opener, so nothing it says belongs on the terminal
  // (without a browser, xdg-open complains at length).
  return StartDetached(*path, std::move(args));
}

}  // namespace morlo::auth
