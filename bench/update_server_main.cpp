// Serves a directory over HTTPS as the update server stand-in does, for
// bench/update: prints its base URL and the file of its certificate
// authority, then serves until its standard input ends.

#include <iostream>
#include <string>

#include "testing/test_ca.h"
#include "testing/update_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bench_update_server DIR\n";
    return 2;
  }
  const auto& ca = morlo::testing::TestCertificates();
  morlo::testing::UpdateServer server;
  server.ServeDirectory(argv[1]);
  std::cout << server.BaseURL() << " " << ca.caFile << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
