#include <exception>
#include <iostream>

#include "base/utf8.h"
#include "client/root.h"
#include "resource_limits.h"

// jemalloc's settings, read as it starts. Left empty here: the entry point
// fills it in when the address space is limited (src/platform/posix/entry-<processor>.S).
extern "C" {
__attribute__((used)) const char* malloc_conf = nullptr;
}

namespace {

struct Command {
  int argc;
  char** argv;
};

int run(void* arg) {
  const auto& [argc, argv] = *static_cast<Command*>(arg);
  // Errors travel as values; this is the last guard, so that nothing that
  // escapes ends the process in an abort.
  try {
    return morlo::client::Execute(morlo::cli::Args(argv + 1, argv + argc), morlo::IOStreams::System());
  } catch (const std::exception& e) {
    std::cerr << "Error: " << morlo::EscapeControls(e.what()) << "\n";
  } catch (...) {
    std::cerr << "Error: unexpected failure\n";
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Command command{argc, argv};
  return morlo::RunOnUsualStack(run, &command);
}
