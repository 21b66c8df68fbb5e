#pragma once
// The options shared by every command of one run, and the records of the
// commands that talk to the platform.

#include <functional>
#include <memory>
#include <string>

#include "base/env.h"
#include "base/error.h"
#include "net/http.h"
#include "base/iostreams.h"
#include "cli/command.h"
#include "client/config.h"
#include "client/util.h"

namespace morlo::api {
class ApiClient;
}

namespace morlo::client {

struct BaseOptions;

// Where a run gets its endpoint configuration, its API client and its HTTP
// client. The real ones read the configuration file, dial the server with a
// bearer token and send HTTP requests as the run's Environment says; tests
// hand in stand-ins and run commands in-process.
struct Connectors {
  std::function<Result<Config>(const Environment&)> loadConfig;
  std::function<Result<std::shared_ptr<api::ApiClient>>(const BaseOptions&)> newApiClient;
  std::function<std::shared_ptr<http::Client>(const Environment&)> newHTTPClient = [](const Environment& env) {
    return std::make_shared<http::Client>(env);
  };

  static Connectors Real();
};

// What a run is handed from outside, as gh's commands get their Factory:
// its streams, its environment and the connectors, and the one HTTP client
// made from them.
struct Factory {
  Factory(IOStreams streams, Connectors connectors, Environment environment)
      : io(streams), connect(std::move(connectors)), env(std::move(environment)) {}

  IOStreams io;
  Connectors connect;
  // Variables, home directory and clock of this run.
  Environment env;

  // The run's one HTTP client, made on first use.
  std::shared_ptr<http::Client> HTTP() const;

 private:
  mutable std::shared_ptr<http::Client> http_;
};

// The global flags of a run and the API connection they set up, over the
// run's Factory.
struct BaseOptions : Factory {
  explicit BaseOptions(IOStreams streams, Connectors connectors = Connectors::Real(),
                       Environment environment = Environment::Process())
      : Factory(streams, std::move(connectors), std::move(environment)) {}

  std::shared_ptr<api::ApiClient> Api;
  std::string Domain;
  bool Insecure = false;
  std::string Username;
  std::string Password;
  std::string Namespace;
  std::string Registry;

  // The connection setup every API command runs before its work.
  Result<> Init();
};

// The run action of an API command: Init, then Run, each error through CheckErr.
template <class Options>
cli::RunFunc RunWrapper(std::shared_ptr<Options> options) {
  return [options](cli::Command& cmd, const cli::Args& args) {
    std::ostream& err = options->base.io.err;
    if (int status = CheckErr(options->Init(), err)) return status;
    return CheckErr(options->Run(cmd, args), err);
  };
}

// A command whose arguments are incomplete explains what is missing and shows
// its help on standard output, sends nothing and ends successfully.
inline Result<> Decline(const cli::Command& cmd, BaseOptions& base, std::string_view message) {
  base.io.out << message << cmd.HelpString();
  return {};
}

}  // namespace morlo::client
