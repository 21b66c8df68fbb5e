// Stands in for the program while a shell completes its command line: writes
// the arguments it got to $FAKE_PROGRAM_LOG (one per line, each line
// prefixed with '>' so an empty argument shows), prints $FAKE_PROGRAM_ANSWER's
// content, some noise on stderr, and exits with $FAKE_PROGRAM_STATUS.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("FAKE_PROGRAM_LOG")) {
    std::ofstream out(log, std::ios::app);
    for (int i = 1; i < argc; ++i) out << '>' << argv[i] << '\n';
    out << "--\n";
  }
  std::cerr << "noise that the shell must not show\n";
  if (const char* answer = std::getenv("FAKE_PROGRAM_ANSWER")) {
    std::ifstream in(answer);
    std::stringstream text;
    text << in.rdbuf();
    std::cout << text.str();
  }
  const char* status = std::getenv("FAKE_PROGRAM_STATUS");
  return status ? std::atoi(status) : 0;
}
