#pragma once
// Network addresses as text, and the sockets the resolver and the HTTP
// server use directly.

#include <cstddef>
#include <span>
#include <string>

namespace morlo {

// The 4 bytes (network order) of an IPv4 address in dotted form; false
// for any other text.
bool ParseIPv4(const std::string& text, unsigned char (&bytes)[4]);

// The 16 bytes of an IPv6 address as RFC 4291 writes it; false for any other text.
bool ParseIPv6(const std::string& text, unsigned char (&bytes)[16]);

// The text of an address's bytes (4 of IPv4, 16 of IPv6); empty when it has none.
std::string IPv4Text(const void* bytes);
std::string IPv6Text(const void* bytes);

// A socket to wait on and what for; the wait sets what it became.
struct SocketWait {
  int fd;
  bool read;
  bool write;
  // An error or hang-up counts as readable: a read tells which.
  bool readable = false;
  bool writable = false;
  // Anything at all happened to it, a socket that is not open included.
  bool woken = false;
};

// Waits at most timeoutMillis for any of the sockets to be ready: how many
// are, 0 when the time ran out, and less when the wait failed or was interrupted.
int WaitForSockets(std::span<SocketWait> sockets, int timeoutMillis);

// Ends both directions of a socket, which wakes a thread blocked on it.
void ShutdownSocket(int fd);

}  // namespace morlo
