#include "testing/browser.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "net/http.h"
#include "base/strings.h"
#include "testing/process.h"

namespace morlo::testing {

BrowserStandIn::BrowserStandIn(Mode mode) : mode_(mode) {
  log_ = dir_.path() + "/opened";
  dir_.Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_ + "'\n", 0755);
  const char* path = ::getenv("PATH");
  oldPath_ = path ? path : "";
  std::string newPath = dir_.path() + "/bin:" + oldPath_;
  morlo::testing::SetEnv("PATH", newPath.c_str());
  watcher_ = std::thread([this] { Watch(); });
}

BrowserStandIn::~BrowserStandIn() {
  stop_ = true;
  watcher_.join();
  morlo::testing::SetEnv("PATH", oldPath_.c_str());
}

std::vector<std::string> BrowserStandIn::OpenedURLs() const {
  std::lock_guard lock(mu_);
  return urls_;
}

std::vector<std::string> BrowserStandIn::PostedBodies() const {
  std::lock_guard lock(mu_);
  return posted_;
}

void BrowserStandIn::PostInstead(std::string body) {
  std::lock_guard lock(mu_);
  postInstead_ = std::move(body);
}

void BrowserStandIn::Watch() {
  size_t seen = 0;
  while (!stop_) {
    std::ifstream in(log_);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line)) lines.push_back(line);
    for (; seen < lines.size(); ++seen) {
      {
        std::lock_guard lock(mu_);
        urls_.push_back(lines[seen]);
      }
      if (mode_ == Mode::Browse) Browse(lines[seen]);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void BrowserStandIn::Browse(const std::string& start) {
  http::Client client(Environment::Process());
  std::string url = start;
  for (int hops = 0; hops < 5; ++hops) {
    std::string fragment;
    std::string address = url;
    if (size_t hash = url.find('#'); hash != std::string::npos) {
      fragment = url.substr(hash + 1);
      address = url.substr(0, hash);
    }
    http::Request get;
    get.url = address;
    get.followRedirects = false;
    auto res = client.Do(get);
    if (!res) return;
    if (res->status == 302 || res->status == 303) {
      url = res->Header("Location");
      continue;
    }
    if (res->status != 200 || res->Header("Content-Type").find("text/html") == std::string::npos) return;
    // The callback page: post the fragment's pairs, values as they stand.
    nlohmann::json values = nlohmann::json::object();
    for (const auto& pair : Split(fragment, "&")) {
      if (pair.empty()) continue;
      size_t eq = pair.find('=');
      values[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
    }
    std::string body;
    {
      std::lock_guard lock(mu_);
      body = postInstead_.empty() ? values.dump() : postInstead_;
      posted_.push_back(body);
    }
    http::Request post{"POST", address, {{"Content-Type", "application/json"}, {"Referer", address}}, body, false};
    (void)client.Do(post);
    return;
  }
}

}  // namespace morlo::testing
