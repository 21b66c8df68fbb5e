#include "platform/process.h"
#include "client/manual.h"

#include <string>

#include "auth/cache.h"
#include "auth/endpoints.h"
#include "base/env.h"
#include "base/strings.h"
#include "client/config.h"
#include "resources/resources.h"
#include "updater/updater.h"

namespace morlo::client {
namespace {

// The search path and the cache's place as the code finds them, with "~"
// for the home directory.
cli::ManSection files() {
  std::string dirs;
  for (const auto& dir : ConfigDirectories(".", "~")) dirs += "  " + dir + "/\n";
  std::vector<std::string> names = ConfigFileNames();
  std::string last = names.back();
  names.pop_back();
  return {
      .title = "FILES",
      .text = "The endpoint configuration, a YAML file of named API endpoints and the one in use (which set-endpoint "
              "changes), is the first file found in these directories, in this order:\n\n" +
              dirs + "\nIn each directory the names " + Join(names, ", ") + " and " + last +
              " are tried in this order; whatever the name, the content is read as YAML. ~ is the home directory "
              "(HOME).",
      .items = {{auth::absCacheDirPath(Environment::Of({{kHomeVariable, "~"}})) + "/",
                 "The token cache: one file per login, readable by its owner only, reused until its tokens "
                 "expire."}},
  };
}

cli::ManSection environment() {
  return {
      .title = "ENVIRONMENT",
      .text = "An empty variable counts as unset. Proxies come from the variables below alone: gRPC's own "
              "(grpc_proxy, no_grpc_proxy) are not read, and GRPC_DNS_RESOLVER is ignored.",
      .items = {
          {"MORLOCTL_USERNAME",
           "The service account's user name, used when --username is not given; the flag takes precedence."},
          {"MORLOCTL_PASSWORD",
           "The service account's password, used when --password is not given; the flag takes precedence. "
           "Recommended in CI: other users of the machine can read a command's arguments in the process list, "
           "never its environment."},
          {"MORLOCTL_DEBUG",
           "Set to 1: each connection decision (endpoint and address, proxy or direct and why, certificate roots, "
           "token cache hit or miss, kind of login, each call's method, status and time) goes to standard error, "
           "one line each, secrets masked. Nothing else changes."},
          {"MORLOCTL_IDP_URL",
           "Base URL of the identity provider that logins go to (default " + std::string(auth::kDefaultIdpURL) +
               ")."},
          {"MORLOCTL_API_GROUP", "API group of the platform's resources, as the documents' apiVersion gives it "
                                 "(<group>/v1alpha2; default " +
                                     std::string(resources::v1alpha2::kDefaultApiGroup) + ")."},
          {"MORLOCTL_UPDATE_SCHEMA_URL", "URL of the update server's schema file, which version update reads "
                                         "first (default " +
                                             std::string(updater::kDefaultSchemaURL) + ")."},
          {"MORLOCTL_DOWNLOAD_URL", "Base URL that version update downloads builds and their checksums from "
                                    "(default " +
                                        std::string(updater::kDefaultDownloadBaseURL) + ")."},
          {"HTTPS_PROXY, https_proxy",
           "The proxy for https connections: the API server (with --insecure too), the identity provider and the "
           "update server. The lower-case name is read where the upper-case one is unset.\n\n"
           "Only http:// proxies are supported; a value without a scheme is one. A user and password in it "
           "(http://user:password@host:port) are sent as Proxy-Authorization: Basic. Any other scheme is an "
           "error, never a direct connection. Where the proxy's address is shown, its password reads xxxxx."},
          {"HTTP_PROXY, http_proxy", "The proxy for http:// addresses (update URLs given as such), as HTTPS_PROXY "
                                     "is for https ones."},
          {"NO_PROXY, no_proxy",
           "Hosts reached directly: a comma-separated list of *, host names (example.com is the name and its "
           "subdomains, .example.com only the subdomains), IP addresses and CIDR ranges (10.0.0.0/8), each with "
           "an optional :port. localhost, loopback addresses and the login's callback are always reached "
           "directly."},
          {"SSL_CERT_FILE", "A PEM file of certificates trusted besides the system's."},
          {"SSL_CERT_DIR",
           "Directories, separated by colons (semicolons on Windows), of certificates trusted besides the "
           "system's. One holding OpenSSL's hash names (as c_rehash makes them) is searched by those names; any "
           "other is read whole."},
          {"EDITOR", "The editor that edit, and deploy with --interactive (its default), open on the document: a "
                     "program name looked up in PATH, or a path, without arguments (default editor)."},
          {"TMPDIR", "Where edit and deploy write the document for the editor (default /tmp)."},
          {"PATH", "Where the editor, and xdg-open (which opens the login page in the browser), are looked for; "
                   "empty and relative entries are skipped."},
          {"PATHEXT", "On Windows only, the extensions a program name without one is tried with there (default "
                      ".COM;.EXE;.BAT;.CMD)."},
          {"HOME", "The home directory, below which lie three of the configuration directories and the token "
                   "cache (see FILES). Commands that read the configuration end with an error when it is unset."},
      },
  };
}

}  // namespace

std::vector<cli::ManSection> ManualSections() { return {environment(), files()}; }

}  // namespace morlo::client
