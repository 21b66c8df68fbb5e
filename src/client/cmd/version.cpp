// version: prints the build's version; its subcommand update replaces the executable.

#include "client/commands.h"
#include "client/util.h"
#include "updater/updater.h"

namespace morlo::client {

CommandPtr NewCmdVersion(BaseOptions& base) {
  auto cmd = std::make_unique<cli::Command>();
  cmd->use = "version";
  cmd->shortText = "Print the version number of morloctl";
  cmd->longText = "All software has versions. This is morloctl's";
  cmd->run = [](cli::Command& self, const cli::Args&) {
    self.io->out << "morloctl " << kVersion << "\n";
    return 0;
  };

  auto update = std::make_unique<cli::Command>();
  update->use = "update";
  update->shortText = "Updates morloctl to the newest version";
  update->run = [&base](cli::Command& self, const cli::Args&) {
    return CheckErr(updater::Update("morloctl", kVersion, *self.io, base.env, *base.HTTP()), self.io->err);
  };
  cmd->AddCommand(std::move(update));
  return cmd;
}

}  // namespace morlo::client
