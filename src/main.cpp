#include <exception>
#include <iostream>

#include "base/utf8.h"
#include "client/commands.h"

int main(int argc, char** argv) {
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
