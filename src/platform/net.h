#pragma once
// Network addresses as text, and the sockets the resolver and the HTTP
// server use directly.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace morlo {

// A socket as the system's calls take it.
#if defined(_WIN32)
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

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
  NativeSocket fd;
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

// Ends both directions of a socket, which wakes a thread blocked reading it.
void ShutdownSocket(NativeSocket fd);

// Lets a socket about to listen take its port: on POSIX also while the
// connections of an earlier one linger (SO_REUSEADDR); on Windows for
// itself alone, so that no other socket can share the port. The system's
// error number when the option cannot be set, else 0.
int ClaimPort(NativeSocket fd);

// Whether only closing a listening socket wakes a thread blocked accepting
// on it (Windows); elsewhere ShutdownSocket does.
extern const bool kOnlyCloseWakesAccept;

}  // namespace morlo
