#include "net/resolver.h"

#include <ares.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <span>

#include "net/address.h"
#include "platform/files.h"
#include "platform/net.h"
#include "base/strings.h"

namespace morlo::net {
namespace {

// glibc's bounds on resolv.conf's options (RES_MAXRETRANS, RES_MAXRETRY).
constexpr int kMaxTimeout = 30;
constexpr int kMaxAttempts = 5;
// Settings files are a few lines; a larger one is not a resolver's.
constexpr size_t kSettingsFileLimit = 1 << 20;

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// Each line of text without its comment.
template <class F>
void ForEachLine(std::string_view text, F&& f) {
  for (const std::string& raw : Split(text, "\n")) {
    std::string_view line = raw;
    if (size_t hash = line.find_first_of("#;"); hash != std::string_view::npos) line = line.substr(0, hash);
    f(TrimSpace(line));
  }
}

std::optional<int> OptionValue(std::string_view word, std::string_view name) {
  if (!word.starts_with(name)) return std::nullopt;
  word.remove_prefix(name.size());
  int value = 0;
  auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (ec != std::errc() || end != word.data() + word.size() || value < 0) return std::nullopt;
  return value;
}

std::string AddressText(int family, const void* addr) {
  if (family == AF_INET) return IPv4Text(addr);
  if (family == AF_INET6) return IPv6Text(addr);
  return "";
}

bool IsLocalhost(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string name = ToLower(host);
  return name == "localhost" || name.ends_with(".localhost");
}

// The name servers as "ip:port", for errors that are theirs.
std::vector<std::string> Servers(ares_channel channel) {
  ares_addr_port_node* list = nullptr;
  if (ares_get_servers_ports(channel, &list) != ARES_SUCCESS) return {};
  std::vector<std::string> servers;
  for (auto* s = list; s; s = s->next) {
    std::string ip = AddressText(s->family, &s->addr);
    int port = s->udp_port ? s->udp_port : 53;
    servers.push_back((s->family == AF_INET6 ? "[" + ip + "]" : ip) + ":" + std::to_string(port));
  }
  ares_free_data(list);
  return servers;
}

struct Answer {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<std::string> addresses;
};

void OnAnswer(void* arg, int status, int, ares_addrinfo* result) {
  auto* answer = static_cast<Answer*>(arg);
  answer->done = true;
  answer->status = status;
  if (!result) return;
  for (auto* node = result->nodes; node; node = node->ai_next) {
    std::string ip;
    if (node->ai_family == AF_INET) {
      ip = AddressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr);
    } else if (node->ai_family == AF_INET6) {
      ip = AddressText(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr);
    }
    if (!ip.empty() && std::find(answer->addresses.begin(), answer->addresses.end(), ip) == answer->addresses.end()) {
      answer->addresses.push_back(std::move(ip));
    }
  }
  ares_freeaddrinfo(result);
}

// Runs the channel's queries until the answer is in or the deadline passes.
void Wait(ares_channel channel, Answer& answer, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  while (!answer.done) {
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(channel, sockets, ARES_GETSOCK_MAXNUM);
    SocketWait fds[ARES_GETSOCK_MAXNUM];
    size_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      bool read = ARES_GETSOCK_READABLE(bits, i);
      bool write = ARES_GETSOCK_WRITABLE(bits, i);
      if (read || write) fds[n++] = {sockets[i], read, write};
    }
    auto left = duration_cast<microseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) {
      // Ends the queries; their callback says so.
      ares_cancel(channel);
      continue;
    }
    timeval most{static_cast<decltype(timeval::tv_sec)>(left.count() / 1000000), static_cast<decltype(timeval::tv_usec)>(left.count() % 1000000)};
    timeval next{};
    timeval* wait = ares_timeout(channel, &most, &next);
    int ms = static_cast<int>(wait->tv_sec * 1000 + (wait->tv_usec + 999) / 1000);
    int ready = WaitForSockets(std::span(fds, n), ms);
    if (ready <= 0) {
      // Timeouts (and an interrupted poll) are the channel's to act on.
      ares_process_fd(channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (size_t i = 0; i < n; ++i) {
      if (!fds[i].woken) continue;
      bool readable = fds[i].readable;
      bool writable = fds[i].writable;
      ares_process_fd(channel, readable ? fds[i].fd : ARES_SOCKET_BAD, writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
}

// c-ares' failures in Go's words; whether the name servers are to blame.
struct Reason {
  int status;
  const char* text;
  bool servers;
};
constexpr Reason kReasons[] = {
    {ARES_ENOTFOUND, "no such host", false},       {ARES_ENODATA, "no such host", false},
    {ARES_EBADNAME, "no such host", false},        {ARES_ETIMEOUT, "i/o timeout", true},
    {ARES_ECANCELLED, "i/o timeout", true},        {ARES_ECONNREFUSED, "connection refused", true},
    {ARES_ESERVFAIL, "server misbehaving", true},  {ARES_EREFUSED, "server misbehaving", true},
    {ARES_EFORMERR, "server misbehaving", true},   {ARES_EBADRESP, "server misbehaving", true},
    {ARES_ENOTIMP, "server misbehaving", true},
};

Error LookupError(std::string_view host, int status, ares_channel channel) {
  std::string name(host);
  for (const Reason& r : kReasons) {
    if (r.status != status) continue;
    std::string servers = r.servers ? Join(Servers(channel), ", ") : "";
    return Error("lookup " + name + (servers.empty() ? "" : " on " + servers) + ": " + r.text);
  }
  return Error("lookup " + name + ": " + ToLower(ares_strerror(status)));
}

}  // namespace

ResolverSettings ReadResolverSettings(std::string_view resolvConf, std::string_view nsswitchConf) {
  ResolverSettings settings;
  ForEachLine(resolvConf, [&](std::string_view line) {
    auto words = Words(line);
    if (words.empty() || words[0] != "options") return;
    for (auto word : words) {
      if (auto v = OptionValue(word, "timeout:")) settings.timeoutSeconds = std::clamp(*v, 1, kMaxTimeout);
      if (auto v = OptionValue(word, "attempts:")) settings.attempts = std::clamp(*v, 1, kMaxAttempts);
    }
  });
  bool seen = false;
  ForEachLine(nsswitchConf, [&](std::string_view line) {
    if (seen || !line.starts_with("hosts:")) return;
    seen = true;
    std::string lookups;
    for (auto word : Words(line.substr(6))) {
      char kind = word == "files" ? 'f' : word == "dns" ? 'b' : 0;
      if (kind && lookups.find(kind) == std::string::npos) lookups += kind;
    }
    // A line that names neither is read as Go reads it: files, then DNS.
    if (!lookups.empty()) settings.lookups = lookups;
  });
  return settings;
}

std::string LookupReason(std::string_view aresText) {
  for (const Reason& r : kReasons) {
    // gRPC cancels a query at its bound: a timeout, as ours.
    if (aresText == ares_strerror(r.status)) return r.text;
  }
  return "";
}

int LookupBoundMilliseconds(const ResolverFiles& files) {
  std::string resolvConf = ReadFile(files.resolvConf, kSettingsFileLimit).value_or("");
  ResolverSettings settings = ReadResolverSettings(resolvConf, "");
  int servers = 0;
  ForEachLine(resolvConf, [&](std::string_view line) {
    auto words = Words(line);
    if (!words.empty() && words[0] == "nameserver") ++servers;
  });
  // glibc asks at most three (MAXNS).
  servers = std::clamp(servers, 1, 3);
  return settings.timeoutSeconds * settings.attempts * servers * 1000;
}

Result<std::vector<std::string>> LookupHost(std::string_view host, const ResolverFiles& files) {
  std::string name(host);
  if (name.empty() || name.find('\0') != std::string::npos) return Fail("lookup " + name + ": no such host");
  if (IsIPAddress(name)) return std::vector<std::string>{name};
  if (IsLocalhost(name)) return std::vector<std::string>{"127.0.0.1", "::1"};

  static std::once_flag once;
  static int initialised = ARES_SUCCESS;
  std::call_once(once, [] { initialised = ares_library_init(ARES_LIB_INIT_ALL); });
  if (initialised != ARES_SUCCESS) return Fail("lookup " + name + ": " + ToLower(ares_strerror(initialised)));

  ResolverSettings settings =
      ReadResolverSettings(ReadFile(files.resolvConf, kSettingsFileLimit).value_or(""),
                           ReadFile(files.nsswitchConf, kSettingsFileLimit).value_or(""));
  ares_options options{};
  options.timeout = settings.timeoutSeconds * 1000;
  options.tries = settings.attempts;
  options.lookups = settings.lookups.data();
  options.resolvconf_path = const_cast<char*>(files.resolvConf.c_str());
  ares_channel channel = nullptr;
  int status = ares_init_options(&channel, &options,
                                 ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS | ARES_OPT_RESOLVCONF);
  if (status != ARES_SUCCESS) {
    if (channel) ares_destroy(channel);
    return Fail("lookup " + name + ": " + ToLower(ares_strerror(status)));
  }
  int nservers = std::max(1, static_cast<int>(Servers(channel).size()));

  Answer answer;
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  // No service: a name there would be looked up in the services database.
  ares_getaddrinfo(channel, name.c_str(), nullptr, &hints, OnAnswer, &answer);
  // glibc's worst case: every attempt at every server waits its timeout.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::seconds(settings.timeoutSeconds) * settings.attempts * nservers;
  Wait(channel, answer, deadline);
  Result<std::vector<std::string>> out = std::move(answer.addresses);
  if (answer.status != ARES_SUCCESS) {
    out = Fail(LookupError(name, answer.status, channel));
  } else if (out->empty()) {
    out = Fail(LookupError(name, ARES_ENODATA, channel));
  }
  ares_destroy(channel);
  return out;
}

}  // namespace morlo::net
