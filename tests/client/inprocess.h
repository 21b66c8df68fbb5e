#pragma once
// Runs morloctl's commands in-process against the API stand-in: string
// streams for input and output, a fixed endpoint configuration, and a
// plaintext client to the stand-in that sends a fixed bearer token.

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "api/channel.h"
#include "api/client.h"
#include "client/root.h"
#include "testing/api_standin.h"

namespace morlo::testing {

struct CommandResult {
  int status = 0;
  std::string out;
  std::string err;
};

inline constexpr const char* kTestToken = "Bearer test-token";

struct InProcess {
  ApiStandin api;
  client::Config config{"local", {{"local", api.Address(), "registry.example/ci"}}};
  // Replaces handing out `config`, for example to make loading fail.
  std::function<Result<client::Config>()> loadConfig;
  // The run's variables and clock: none of the process's variables.
  Environment env = Environment::Of({});

  // Where standard output goes instead of being captured (a full device, say).
  std::streambuf* outBuffer = nullptr;

  CommandResult Run(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream captured, err;
    std::ostream out(outBuffer ? outBuffer : captured.rdbuf());
    client::Connectors connectors{
        [this](const Environment&) { return loadConfig ? loadConfig() : Result<client::Config>(config); },
        [](const client::BaseOptions& base) -> std::shared_ptr<api::ApiClient> {
          return api::NewApiClient(*api::Dial(base.Domain, true, base.env),
                                   [] { return Result<api::Metadata>(api::Metadata{{"authorization", kTestToken}}); });
        }};
    int status = client::Execute(args, {in, out, err}, std::move(connectors), env);
    return {status, captured.str(), err.str()};
  }
};

}  // namespace morlo::testing
