#include "platform/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace morlo {

bool ParseIPv4(const std::string& text, unsigned char (&bytes)[4]) {
  return inet_pton(AF_INET, text.c_str(), bytes) == 1;
}

bool ParseIPv6(const std::string& text, unsigned char (&bytes)[16]) {
  return inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

namespace {

std::string addressText(int family, const void* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(family, addr, text, sizeof text)) return "";
  return text;
}

}  // namespace

std::string IPv4Text(const void* bytes) { return addressText(AF_INET, bytes); }

std::string IPv6Text(const void* bytes) { return addressText(AF_INET6, bytes); }

int WaitForSockets(std::span<SocketWait> sockets, int timeoutMillis) {
  std::vector<pollfd> fds;
  fds.reserve(sockets.size());
  for (const auto& s : sockets) {
    fds.push_back({s.fd, static_cast<short>((s.read ? POLLIN : 0) | (s.write ? POLLOUT : 0)), 0});
  }
  int ready = poll(fds.data(), fds.size(), timeoutMillis);
  for (size_t i = 0; i < sockets.size(); ++i) {
    sockets[i].readable = ready > 0 && (fds[i].revents & (POLLIN | POLLERR | POLLHUP));
    sockets[i].writable = ready > 0 && (fds[i].revents & POLLOUT);
    sockets[i].woken = ready > 0 && fds[i].revents != 0;
  }
  return ready;
}

void ShutdownSocket(NativeSocket fd) { ::shutdown(fd, SHUT_RDWR); }

int ClaimPort(NativeSocket fd) {
  int on = 1;
  return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

const bool kOnlyCloseWakesAccept = false;

}  // namespace morlo
