#pragma once
// Debian's dnsmasq as the name server of the test's network namespace, on
// 127.0.0.1:53: each given name answers 127.0.0.1, any other name under
// .test or .invalid does not exist, and any other name is refused (it has
// no name server to ask).

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/process.h"

namespace morlo::testing {

class NameServer {
 public:
  explicit NameServer(const std::vector<std::string>& names);
  ~NameServer();
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;

  // Answers a query for the first name; false when it never came up.
  bool Ready() const { return ready_; }
  // A resolv.conf and an nsswitch.conf naming only this server.
  const std::string& ResolvConf() const { return resolvConf_; }
  const std::string& NsswitchConf() const { return nsswitchConf_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string resolvConf_;
  std::string nsswitchConf_;
};

}  // namespace morlo::testing
