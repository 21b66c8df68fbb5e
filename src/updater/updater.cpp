#include "updater/updater.h"

#include <ostream>
#include <optional>

#include "net/address.h"
#include "base/crypto.h"
#include "base/env.h"
#include "platform/files.h"
#include "platform/process.h"
#include "net/http.h"
#include "record/record.h"
#include "base/strings.h"
#include "updater/progress.h"
#include "updater/statement.h"

namespace morlo::updater {
namespace {

// The processor this binary was built for, in the names the download server
// publishes builds under (the system's is kSystemName).
constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    "arm64";
#elif defined(__i386__) || defined(_M_IX86)
    "386";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    "ppc64le";
#elif defined(__s390x__)
    "s390x";
#else
#error "no published build name for this processor"
#endif

struct urlSchema {
  std::string Url;
  std::vector<std::string> Vars;
};

}  // namespace
}  // namespace morlo::updater

MORLO_RECORD(morlo::updater::urlSchema, "updater.urlSchema", Field{"url", &T::Url},
             Field{"vars", &T::Vars, Omit::Never, "[]string"});

namespace morlo::updater {
namespace {

Result<> requireHTTPS(const std::string& what, const std::string& url) {
  auto u = http::ParseURL(url);
  if (!u) return Fail(u.error());
  if (u->scheme != "https" || u->host.empty()) return Fail(what + " " + Quote(http::Redacted(url)) + " is not an https URL");
  if (auto checked = net::CheckURLAddress(*u); !checked) {
    return Fail("invalid " + what + " " + Quote(http::Redacted(url)) + ": ", checked.error());
  }
  return {};
}

// The template, filled, must stay a plain URL on the download server: the
// schema document decides the path, never the host.
Result<> checkDownloadURL(const std::string& url, const std::string& base) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) {
      return Fail("download URL " + Quote(http::Redacted(url)) + " holds a space or a character outside printable ASCII");
    }
  }
  auto u = http::ParseURL(url);
  if (!u) return Fail(u.error());
  auto b = http::ParseURL(base);
  if (!b) return Fail(b.error());
  if (u->scheme != b->scheme || u->host != b->host || !u->userinfo.empty() || !u->opaque.empty()) {
    return Fail("download URL " + Quote(http::Redacted(url)) + " is not on the download server " + http::Redacted(base));
  }
  return {};
}

// Downloads are made beside the executable, to be renamed over it.
std::string downloadPrefix(const std::string& exe) {
  std::string name = ".";
  name += BaseOf(exe);
  name += ".update-";
  return JoinPath({DirOf(exe), name});
}

// The new build keeps the permission bits of the one it replaces, so that
// whoever could run it still can, and is runnable by its owner at least.
// Set-user and set-group bits are not carried over to a downloaded file.
FileMode newBuildMode(const std::string& exe) {
  auto mode = PermissionsOf(exe);
  if (!mode) return 0744;
  return (*mode & 0777) | 0100;  // and the owner's execute bit
}

Error refusal(const Error& why) { return Error::Wrap("refusing the new build: ", why); }

// The signed statement published beside the build at url, checked against
// the keys and this program.
Result<Statement> signedStatement(http::Client& client, const std::string& url, const Keyring& keys,
                                  const std::string& name, const std::string& version) {
  std::string at = url + ".sig";
  http::Request req;
  req.url = at;
  req.bodyLimit = kSmallAnswer;
  auto res = client.Do(std::move(req));
  if (!res) return Fail(refusal(Error::Wrap("its signed statement could not be downloaded: ", res.error())));
  if (!res->OK()) {
    return Fail(refusal(Error("it has no signed statement: Get " + Quote(http::Redacted(at)) + ": server answered " +
                              res->Status())));
  }
  auto statement = VerifyStatement(res->body, keys);
  if (!statement) return Fail(refusal(statement.error()));
  Platform self{name, varToVal("OS", name), varToVal("ARCH", name), version};
  if (auto ours = CheckStatement(*statement, self); !ours) return Fail(refusal(ours.error()));
  return statement;
}

Error tooLarge() {
  return Error("failed to download the new build: it is larger than " + std::to_string(kMaxBuildBytes >> 20) +
               " MiB, far more than any build");
}

// Downloads url into a new file beside exe and checks it against the
// published digest. The file has no name until just before it is put in
// place, where the file system allows; one that a killed update left behind
// is removed by the next update.
Result<TempFile> download(http::Client& client, const std::string& url, const std::string& exe,
                          const std::string& published, const Statement* statement, IOStreams& io) {
  auto created = CreatePendingFile(downloadPrefix(exe));
  if (!created) return Fail("failed to create the file: ", created.error());
  TempFile& tmp = *created;

  bool head = false;
  uint64_t received = 0, total = 0;
  std::optional<Error> own;
  Sha256Stream sha;
  ProgressMeter meter(io.errIsTerminal ? &io.err : nullptr);
  http::Request req;
  req.url = url;
  req.sink = [&](const http::Response& res, std::string_view piece) -> Result<> {
    if (!head) {
      head = true;
      if (!res.OK()) {
        own = Error("failed to download the new build: server answered " + res.Status());
        return Fail(*own);
      }
      std::string length = res.Header("Content-Length");
      if (!length.empty()) total = std::strtoull(length.c_str(), nullptr, 10);
      if (!WithinBuildBound(0, total)) {
        own = tooLarge();
        return Fail(*own);
      }
      meter.Start(total);
      return {};
    }
    if (!WithinBuildBound(received, piece.size())) {
      own = tooLarge();
      return Fail(*own);
    }
    if (auto w = WriteAll(tmp.Fd(), piece, tmp.Shown()); !w) {
      own = Error::Wrap("failed to write the file: Download it manually from: " + url + "\n", w.error());
      return Fail(*own);
    }
    sha.Update(piece);
    received += piece.size();
    meter.Add(piece.size());
    return {};
  };
  auto res = client.Do(std::move(req));
  meter.Done();
  if (!res) {
    if (own) return Fail(*own);
    if (!head) return Fail("failed to connect to the server: ", res.error());
    std::string got = std::to_string(received) + (total ? " of " + std::to_string(total) : "") + " bytes";
    return Fail("failed to write the file: Download it manually from: " + url + "\n",
                Error::Wrap("the download broke off after " + got + ": ", res.error()));
  }
  if (!head) {
    // Only a redirect without a target ends here: nothing was downloaded.
    return Fail("failed to download the new build: server answered " + res->Status());
  }
  if (auto synced = SyncFile(tmp.Fd(), tmp.Shown()); !synced) {
    return Fail("failed to write the file: Download it manually from: " + url + "\n", synced.error());
  }

  std::string got = HexEncode(sha.Final());
  const std::string& want = published;
  if (got != want) {
    // A digest is 64 characters; a page of something else is cut for the message.
    std::string shown = want.size() > 100 ? Quote(want.substr(0, 100)) + "..." : Quote(want);
    return Fail("the download does not match its published checksum: its SHA-256 is " + got +
                ", the published digest is " + shown);
  }
  if (statement && got != statement->sha256) {
    return Fail(refusal(Error("its SHA-256 is " + got + ", its signed statement says " + statement->sha256)));
  }
  if (auto changed = ChangeMode(tmp.Fd(), newBuildMode(exe), tmp.Shown()); !changed) {
    return Fail("failed to make the file executable: ", changed.error());
  }
  return std::move(*created);
}

// Keeps the previous build under the old name. True when it is a second name
// (a hard link) and the download has a name to be renamed from, so the
// executable's path is never empty; false where the system allows neither,
// after the previous build was renamed to the old name.
Result<bool> keepPrevious(const std::string& exe, const std::string& old, TempFile& tmp) {
  bool named = !tmp.Name().empty() || tmp.Link();
  return KeepUnderSecondName(exe, old, named);
}

// Puts the checked download in place, the previous build kept under the old
// name until then.
Result<> install(const std::string& url, const std::string& exe, TempFile& tmp, IOStreams& io) {
  std::string old = exe + "_old";
  io.out << "rename binary to " << old << "\n";
  io.out.flush();
  auto linked = keepPrevious(exe, old, tmp);
  if (!linked) return Fail("failed to rename the binary: ", linked.error());
  io.out << "writing new file " << exe << "\n";
  io.out.flush();
  if (auto placed = tmp.Place(exe); !placed) {
    Error cause = placed.error();
    if (*linked) {
      // The previous build never left its path.
      RemoveFile(old);
    } else if (!RenameFile(old, exe)) {
      cause = Error(cause.What() + "\nthe previous executable is kept at " + old, cause);
    }
    return Fail("failed to write the file: Download it manually from: " + url + "\n", std::move(cause));
  }
  io.out << "deleting " << old << "\n";
  io.out.flush();
  // Where the running file cannot go yet, the next run removes it.
  if (!RemoveFile(old) && kRunningExecutableRemovable) return Fail("failed to delete " + old);
  SyncDirectory(DirOf(exe));
  io.out << "update successful\n";
  io.out.flush();
  return {};
}

}  // namespace

std::string schemaURL(const Environment& env) {
  std::string url = env.Get("MORLOCTL_UPDATE_SCHEMA_URL");
  return url.empty() ? kDefaultSchemaURL : url;
}

std::string downloadBaseURL(const Environment& env) {
  std::string url = env.Get("MORLOCTL_DOWNLOAD_URL");
  return url.empty() ? kDefaultDownloadBaseURL : url;
}

std::string varToVal(const std::string& var, const std::string& name) {
  if (var == "OS") return kSystemName;
  if (var == "ARCH") return kArch;
  if (var == "name") return name;
  return "asdf";
}

std::vector<std::string> Map(const std::vector<std::string>& vars, const VarFunc& f, const std::string& name) {
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& v : vars) out.push_back(f(v, name));
  return out;
}

Result<std::string> fillTemplate(const std::string& tmpl, const std::vector<std::string>& values) {
  std::string out;
  size_t placeholders = 0;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '%') {
      out += tmpl[i];
      continue;
    }
    if (i + 1 < tmpl.size() && tmpl[i + 1] == '%') {
      out += '%';
    } else if (i + 1 < tmpl.size() && tmpl[i + 1] == 's') {
      if (placeholders < values.size()) out += values[placeholders];
      ++placeholders;
    } else {
      return Fail("url template " + Quote(http::Redacted(tmpl)) + " holds " + Quote(tmpl.substr(i, 2)) +
                  ", which is not a placeholder (\"%s\") or a percent sign (\"%%\")");
    }
    ++i;
  }
  if (placeholders != values.size()) {
    return Fail("url template " + Quote(http::Redacted(tmpl)) + " has " + std::to_string(placeholders) + " placeholders for " +
                std::to_string(values.size()) + " vars");
  }
  return out;
}

Result<std::string> getURL(const std::string& name, const Environment& env, http::Client& client) {
  std::string schema = schemaURL(env);
  if (auto r = requireHTTPS("schema URL", schema); !r) return Fail(r.error());
  std::string base = downloadBaseURL(env);
  if (auto r = requireHTTPS("download URL", base); !r) return Fail(r.error());

  http::Request req;
  req.url = schema;
  req.bodyLimit = kSmallAnswer;
  auto res = client.Do(std::move(req));
  if (!res) return Fail(res.error());
  // An error page is no schema, even when it happens to be JSON.
  if (!res->OK()) return Fail("Get " + Quote(http::Redacted(schema)) + ": server answered " + res->Status());
  return urlFromSchema(res->body, base, name);
}

Result<std::string> urlFromSchema(std::string_view schema, const std::string& base, const std::string& name) {
  urlSchema s;
  if (auto r = record::DecodeJsonText(schema, s); !r) return Fail(r.error());

  auto url = fillTemplate(base + s.Url, Map(s.Vars, varToVal, name));
  if (!url) return Fail(url.error());
  if (auto r = checkDownloadURL(*url, base); !r) return Fail(r.error());
  return *url;
}

Result<> Update(const std::string& name, const std::string& version, IOStreams io, const Environment& env,
                http::Client& client, const Result<Keyring>& keys) {
  if (!keys) return Fail(keys.error());
  const auto& exe = executablePath();
  if (exe) {
    if (auto command = packageUpdateCommand(*exe, name)) return Fail(packageUpdateHint(*exe, name, *command));
  }
  // What killed or stopped updates left beside the executable goes (their
  // downloads, a previous build under the old name); a live update holds its
  // download locked.
  if (exe) {
    RemoveStalePendingFiles(downloadPrefix(*exe));
    // Only a regular file of this user goes, as with stale downloads.
    RemoveStaleOwnFile(*exe + "_old");
  }
  auto url = getURL(name, env, client);
  if (!url) return Fail("could not get URL: ", url.error());
  io.out << "Download URL is: " << *url << "\n";

  std::string published;
  auto upToDate = isUpToDate(client, *url, &published);
  if (!upToDate) {
    return Fail("could not check if up-to-date (updating might resolve this issue): ", upToDate.error());
  }
  if (*upToDate) {
    io.out << "already up-to-date";
    return {};
  }

  io.out << "Do you want to update " << name << "? [Y/n]\n";
  io.out.flush();
  auto answer = ReadLine(io.in);
  if (!answer) return {};
  std::string yes = ToLower(*answer);
  if (yes != "y" && yes != "yes") return {};
  PipeSignalIgnored filesChanging;

  io.out << "downloading from " << *url << "\n";
  io.out.flush();
  if (!exe) return Fail("failed to retreive the executable path: ", exe.error());

  std::optional<Statement> statement;
  if (keys->Empty()) {
    io.err << "note: this build carries no update keys: the new build is checked against its published digest only\n";
  } else {
    auto checked = signedStatement(client, *url, *keys, name, version);
    if (!checked) return Fail(checked.error());
    statement = std::move(*checked);
  }
  auto downloaded = download(client, *url, *exe, published, statement ? &*statement : nullptr, io);
  if (!downloaded) return Fail(downloaded.error());
  return install(*url, *exe, *downloaded, io);
}

}  // namespace morlo::updater
