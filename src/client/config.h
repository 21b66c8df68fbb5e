#pragma once
// The endpoint configuration: named API endpoints and the one in use, kept in
// a small YAML file searched in the working directory, /etc and the home
// directory (both as `env` gives them).

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"

namespace morlo::client {

struct EndpointConfig {
  std::string Name;
  std::string Domain;
  std::string Registry;
};

struct Config {
  std::string CurrentEndpoint;
  std::vector<EndpointConfig> Endpoints;

  // The endpoint named by CurrentEndpoint, else the first one, else an empty one.
  EndpointConfig ActiveEndpoint() const;
};

// Where GetConfig looks, in this order: the directories, and in each the
// file names ("config.json" ... "config").
std::vector<std::string> ConfigDirectories(const std::string& workDir, const std::string& home);
std::vector<std::string> ConfigFileNames();

// Reads the first configuration file found. A missing, unreadable or non-YAML
// file, or one that is not a regular file, yields an empty Config; a file of
// the wrong shape yields the decoding error, one over 16 MiB a read error.
Result<Config> GetConfig(const Environment& env);

// The configuration a file holding `text` gives, as GetConfig reads it.
Result<Config> ParseConfig(std::string_view text);

// The directories searched for the configuration, in order, for messages.
std::string ConfigSearchPath(const Environment& env);

// Makes `name` the endpoint in use and rewrites the configuration file.
Result<> SetCurrentEndpoint(const std::string& name, std::ostream& out, const Environment& env);

}  // namespace morlo::client
