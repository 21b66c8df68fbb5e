#pragma once
// Objects for the API server stand-in: applications, deployments and
// namespaces, a few of each.

#include <string>

#include "testing/api_standin.h"

namespace morlo::testing {

namespace pb = ::norvek::morlo::api;

inline pb::Application app(std::string ns, std::string name, std::string repo, std::string branch) {
  pb::Application a;
  a.set_namespace_(ns);
  a.set_name(name);
  a.set_repository(repo);
  a.set_branch(branch);
  return a;
}

inline pb::Deployment deployment(std::string ns, std::string name, std::string appNs, std::string appName) {
  pb::Deployment d;
  d.set_namespace_(ns);
  d.set_name(name);
  d.set_app_namespace(appNs);
  d.set_app_name(appName);
  return d;
}

inline pb::Namespace ns(std::string name, std::string group) {
  pb::Namespace n;
  n.set_name(name);
  n.set_gitlab_group(group);
  return n;
}

inline void fill(ApiStandin& api) {
  api.AddApplication(app("brova-app", "gravelo-beta", "norvek/gravelo", "staging"));
  api.AddApplication(app("", "loose", "norvek/loose", "main"));
  api.AddApplication(app("kelt-app", "static", "norvek/static", "master"));
  api.AddDeployment(deployment("kelt-prod", "static", "kelt-app", "static"));
  api.AddDeployment(deployment("", "bare", "brova-app", "gravelo-beta"));
  api.AddNamespace(ns("brova-app", "norvek/brova"));
  api.AddNamespace(ns("scratch", ""));
}

}  // namespace morlo::testing
