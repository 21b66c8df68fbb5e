#include "client/commands.h"

int main(int argc, char** argv) {
  return morlo::client::Execute(morlo::cli::Args(argv + 1, argv + argc), morlo::IOStreams::System());
}
