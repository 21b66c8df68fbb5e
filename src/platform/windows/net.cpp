#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

namespace morlo {

bool ParseIPv4(const std::string& text, unsigned char (&bytes)[4]) {
  return ::inet_pton(AF_INET, text.c_str(), bytes) == 1;
}

bool ParseIPv6(const std::string& text, unsigned char (&bytes)[16]) {
  return ::inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

namespace {

std::string addressText(int family, const void* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(family, addr, text, sizeof text)) return "";
  return text;
}

}  // namespace

std::string IPv4Text(const void* bytes) { return addressText(AF_INET, bytes); }

std::string IPv6Text(const void* bytes) { return addressText(AF_INET6, bytes); }

int WaitForSockets(std::span<SocketWait> sockets, int timeoutMillis) {
  std::vector<WSAPOLLFD> fds;
  fds.reserve(sockets.size());
  for (const auto& s : sockets) {
    fds.push_back({static_cast<SOCKET>(s.fd), static_cast<short>((s.read ? POLLRDNORM : 0) | (s.write ? POLLWRNORM : 0)), 0});
  }
  if (fds.empty()) {
    ::Sleep(static_cast<DWORD>(timeoutMillis < 0 ? 0 : timeoutMillis));
    return 0;
  }
  int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeoutMillis);
  for (size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].readable = ready > 0 && (fds[i].revents & (POLLRDNORM | POLLERR | POLLHUP | POLLNVAL));
    sockets[i].writable = ready > 0 && (fds[i].revents & POLLWRNORM);
    sockets[i].woken = ready > 0 && fds[i].revents != 0;
  }
  return ready;
}

void ShutdownSocket(NativeSocket fd) { ::shutdown(static_cast<SOCKET>(fd), SD_BOTH); }

int ClaimPort(NativeSocket fd) {
  BOOL on = TRUE;
  bool set = ::setsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                          sizeof on) == 0;
  return set ? 0 : ::WSAGetLastError();
}

const bool kOnlyCloseWakesAccept = true;

}  // namespace morlo
