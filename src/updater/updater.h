#pragma once
// Self-update: finds the newest published build for this platform, compares
// digests, asks, downloads into the executable's directory, checks the
// download against its published digest and only then puts it in place.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "net/http.h"
#include "base/iostreams.h"
#include "updater/statement.h"

namespace morlo::updater {

inline constexpr const char* kDefaultSchemaURL = "https://tools.morlo.norvek.io/url-schema.json";
inline constexpr const char* kDefaultDownloadBaseURL = "https://downloads.morlo.norvek.io";

// The schema document and checksum files are a few hundred bytes; answers
// past this bound are refused.
inline constexpr uint64_t kSmallAnswer = 1 << 20;

// A build is under 20 MiB (a sanitizer build about 210); a download past
// this bound (a server that sends without end) is refused before it can
// fill the file system.
inline constexpr uint64_t kMaxBuildBytes = uint64_t{512} << 20;

// Whether `more` bytes after `received` stay within kMaxBuildBytes: the
// announced length is checked with received 0, then each piece. In 64 bits
// on every build, where size_t may have 32.
constexpr bool WithinBuildBound(uint64_t received, uint64_t more) {
  return received <= kMaxBuildBytes && more <= kMaxBuildBytes - received;
}

// The built-in addresses, or MORLOCTL_UPDATE_SCHEMA_URL / MORLOCTL_DOWNLOAD_URL when set.
std::string schemaURL(const Environment& env);
std::string downloadBaseURL(const Environment& env);

// Replaces the running executable with the newest build after the user's
// confirmation on io.in; prompts go to io.out, the progress line to io.err
// when that is a terminal. Returns
// once the new build is in place (or the user declined, or it is up to date).
// An executable the package manager installed is left alone: an error says
// how to update it, before any request. Requests go through `client`.
// The new build goes in place only with a statement signed by one of `keys`
// for `name`, this system and processor, its digest, and a version no older
// than `version`; a build made without keys checks digests only, and says so.
Result<> Update(const std::string& name, const std::string& version, IOStreams io, const Environment& env,
                http::Client& client, const Result<Keyring>& keys = Keyring::BuiltIn());

// The download URL of the newest build.
Result<std::string> getURL(const std::string& name, const Environment& env, http::Client& client);

// The download URL the schema document `schema` gives below `base`.
Result<std::string> urlFromSchema(std::string_view schema, const std::string& base, const std::string& name);

using VarFunc = std::function<std::string(const std::string& var, const std::string& name)>;
std::vector<std::string> Map(const std::vector<std::string>& vars, const VarFunc& f, const std::string& name);

// "OS", "ARCH", "name" and, for anything else, "asdf".
std::string varToVal(const std::string& var, const std::string& name);

// The template with each "%s" replaced by the next value and "%%" by "%";
// an error when the counts differ or another verb appears.
Result<std::string> fillTemplate(const std::string& tmpl, const std::vector<std::string>& values);

// Whether the published piece equals the running executable's digest, byte
// for byte. `published`, when given, receives the digest a download is
// checked against (publishedDigest of the piece).
Result<bool> isUpToDate(http::Client& client, const std::string& url, std::string* published = nullptr);

// Hexadecimal SHA-256 of the running executable.
Result<std::string> localChecksum();
// The first space-separated piece of the checksum file at url.
Result<std::string> remoteChecksum(http::Client& client, const std::string& url);
// The digest a download is checked against: the first piece with
// surrounding white space dropped.
std::string publishedDigest(const std::string& piece);

// The command that updates exe when the package `name` installed it, as
// the package manager of that system spells it: dpkg's list of the
// package's files holds exe, or the rpm package's list of the executables
// it installed (/usr/share/<name>/installed-by-rpm). Such a file belongs to
// the package manager, and the self-update leaves it alone. The paths are
// below root.
std::optional<std::string> packageUpdateCommand(const std::string& exe, const std::string& name,
                                                const std::string& root = "");
// What Update says instead of updating such a file.
std::string packageUpdateHint(const std::string& exe, const std::string& name, const std::string& command);

// The running executable's path, determined at program start.
const Result<std::string>& executablePath();

// "12.0 MiB / 40.0 MiB  3.1 MiB/s": total 0 means unknown.
std::string progressLine(uint64_t received, uint64_t total, double bytesPerSecond);

}  // namespace morlo::updater
