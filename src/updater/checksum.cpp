// The running executable's digest and the published one.

#include "base/crypto.h"
#include "platform/files.h"
#include "platform/process.h"
#include "net/http.h"
#include "base/strings.h"
#include "updater/updater.h"

namespace morlo::updater {
namespace {

// Taken before anything can rename the file.
const Result<std::string> kExecutable = ExecutablePath();

}  // namespace

const Result<std::string>& executablePath() { return kExecutable; }

Result<std::string> localChecksum() {
  const auto& exe = executablePath();
  if (!exe) return Fail(exe.error());
  auto data = ReadFile(*exe);
  if (!data) return Fail(data.error());
  return HexEncode(Sha256(*data));
}

Result<std::string> remoteChecksum(http::Client& client, const std::string& url) {
  bool head = false;
  std::string body;
  http::Request req;
  req.url = url;
  req.bodyLimit = kSmallAnswer;
  req.sink = [&](const http::Response&, std::string_view piece) -> Result<> {
    head = true;
    body.append(piece);
    return {};
  };
  auto res = client.Do(std::move(req));
  if (!res) {
    if (head) return Fail("could not read checksum from server: ", res.error());
    return Fail(res.error());
  }
  // An error page is no digest.
  if (!res->OK()) return Fail("Get " + Quote(http::Redacted(url)) + ": server answered " + res->Status());
  return body.substr(0, body.find(' '));
}

std::string publishedDigest(const std::string& piece) { return std::string(TrimSpace(piece)); }

// Both readings of the published digest are made here: the piece as
// published for the comparison with the running executable (a digest
// followed only by a line feed keeps it, so it never counts as up to date),
// and the digest without white space around it for the download's check.
Result<bool> isUpToDate(http::Client& client, const std::string& url, std::string* published) {
  auto local = localChecksum();
  if (!local) return Fail("could not evaluate checksum of binary: ", local.error());
  auto remote = remoteChecksum(client, url + ".checksum");
  if (!remote) return Fail("could not retreive remote checksum: ", remote.error());
  if (published) *published = publishedDigest(*remote);
  return *local == *remote;
}

}  // namespace morlo::updater
