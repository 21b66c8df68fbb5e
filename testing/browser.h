#pragma once
// A browser stand-in: a small script installed as `xdg-open` on a temporary
// PATH records each URL it is asked to open, and a thread of the test plays
// the browser for it: it follows the provider's redirects and, at the login
// callback, does what the callback page's script does (GET the page, then
// POST the fragment as JSON with the page address as Referer).

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/process.h"

namespace morlo::testing {

class BrowserStandIn {
 public:
  enum class Mode {
    Browse,     // follow the login as a browser would
    Ignore,     // record the URL, open nothing
  };
  explicit BrowserStandIn(Mode mode = Mode::Browse);
  ~BrowserStandIn();  // restores PATH

  std::vector<std::string> OpenedURLs() const;
  // What the callback page showed, as far as the stand-in can tell:
  // the page's HTML status and the JSON it posted.
  std::vector<std::string> PostedBodies() const;

  // Replaces the JSON the stand-in posts at the callback (Browse mode).
  void PostInstead(std::string body);

 private:
  void Watch();
  void Browse(const std::string& url);

  Mode mode_;
  TempDir dir_;
  std::string oldPath_;
  std::string log_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
  std::vector<std::string> posted_;
  std::string postInstead_;
  std::thread watcher_;
};

}  // namespace morlo::testing
