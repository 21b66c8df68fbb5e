#include "client/root.h"

#include "base/utf8.h"
#include "cli/man.h"
#include "client/commands.h"
#include "client/completions.h"
#include "client/manual.h"
#include "client/util.h"

namespace morlo::client {

int Execute(const cli::Args& args, IOStreams io, Connectors connectors, Environment env) {
  // What each connection does, one line each on standard error, when asked.
  if (env.Get("MORLOCTL_DEBUG") == "1") {
    env.debug = [&err = io.err](const std::string& line) { err << "debug: " << EscapeControls(line) << "\n"; };
  }
  BaseOptions base(io, std::move(connectors), std::move(env));
  cli::Command root;
  root.use = "morloctl";
  root.shortText = "morloctl is the CLI for interacting with Morlo";
  root.longText = "The main CLI for interacting with the Morlo.";
  root.run = [](cli::Command& cmd, const cli::Args&) {
    cmd.io->out << cmd.HelpString();
    return 0;
  };

  cli::FlagSet& flags = root.PersistentFlags();
  flags.String(&base.Username, "username", "", "", "[Service Account] Username of service account");
  flags.String(&base.Password, "password", "", "", "[Service Account] Password of service account");
  // The account may come from the environment instead, which other users
  // cannot read as they can read a command line; a flag given wins.
  base.Username = base.env.Get("MORLOCTL_USERNAME");
  base.Password = base.env.Get("MORLOCTL_PASSWORD");
  flags.String(&base.Domain, "server", "", "", "Domain of Morlo API server");
  flags.Bool(&base.Insecure, "insecure", "", false, "Connect to the server over http");
  flags.String(&base.Namespace, "namespace", "n", "", "If present, the namespace scope for this CLI request");
  (void)root.RegisterFlagCompletion("namespace", [&base](cli::Command&, const cli::Args&, std::string_view) {
    if (auto r = base.Init(); !r) return Result<cli::Completions>(Fail(r.error()));
    return Result<cli::Completions>(getNamespaceCompletion(base, ""));
  });

  root.AddCommand(NewCmdSetEndpoint(base));
  root.AddCommand(NewCmdGetEndpoint(base));
  root.AddCommand(NewCmdVersion(base));
  root.AddCommand(NewCmdGet(base));
  root.AddCommand(NewCmdRegister(base));
  root.AddCommand(NewCmdUnregister(base));
  root.AddCommand(NewCmdRelease(base));
  root.AddCommand(NewCmdDeploy(base));
  root.AddCommand(NewCmdUpdate(base));
  root.AddCommand(NewCmdDelete(base));
  root.AddCommand(NewCmdPush(base));
  root.AddCommand(NewCmdEdit(base));
  root.AddCommand(NewCmdCompletion());
  // Hidden: the release writes the manual pages with it.
  root.AddCommand(cli::NewManCommand(
      "__man DIR", {.source = std::string("morloctl ") + kVersion, .manual = "morloctl Manual", .date = ""},
      ManualSections));

  int status = cli::Execute(root, args, io);
  // Output lost is a failure for every command; one that failed has said so already.
  if (!io.out.flush() && status == 0) status = CheckErr(Fail(kWriteError), io.err);
  io.err.flush();
  return status;
}

}  // namespace morlo::client
