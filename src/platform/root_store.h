#pragma once
// Where the system keeps its trusted roots in stores of its own (Windows):
// the roots of a name, as a chain asks for its issuer. Elsewhere the roots
// are files, read by the TLS code itself.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace morlo {

class SystemRootStore {
 public:
  SystemRootStore();
  ~SystemRootStore();
  SystemRootStore(const SystemRootStore&) = delete;
  SystemRootStore& operator=(const SystemRootStore&) = delete;

  // The DER encodings of the roots whose subject is `subjectDer` (a DER
  // name) that the system lets vouch for TLS servers and does not
  // distrust. The stores open at the first call; calls may come from
  // several threads at once.
  std::vector<std::string> RootsNamed(std::string_view subjectDer);

 private:
  struct Stores;
  std::unique_ptr<Stores> stores_;
};

}  // namespace morlo
