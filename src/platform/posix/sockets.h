// Wrappers over the calls of the caller's line: non-blocking transfers on
// sockets, pipes and terminals, descriptor flags, the modem-control ioctls,
// and the TCP calls of the listening line kinds.  Each call is wrapped once,
// here; a failure becomes an Error naming the call.
//
// The transfers never wait and never raise SIGPIPE: "nothing can move now"
// (EAGAIN) is an empty optional, not an error, so the hot paths build no
// error text; a closed or broken peer is the Error (EPIPE, ECONNRESET, EIO).
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <termios.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvash::sys {

// read() / recv(MSG_DONTWAIT): the bytes read (0 at end of file), or nothing
// when no byte waits.  RecvNow needs a socket; ReadNow needs a descriptor in
// non-blocking mode to be sure not to wait.
ErrorOr<std::optional<size_t>> ReadNow(int fd, void* buffer, size_t length);
ErrorOr<std::optional<size_t>> RecvNow(int fd, void* buffer, size_t length);
// send(MSG_DONTWAIT | MSG_NOSIGNAL) / write() with SIGPIPE held off: the
// bytes taken (maybe fewer than asked), or nothing when none can be taken.
ErrorOr<std::optional<size_t>> SendNow(int fd, const void* buffer, size_t length);
ErrorOr<std::optional<size_t>> WriteNow(int fd, const void* buffer, size_t length);

// fcntl F_GETFL / F_SETFL.
ErrorOr<int> GetStatusFlags(int fd);
ErrorOr<void> SetStatusFlags(int fd, int flags);
bool IsSocket(int fd);
// dup3(): `from` is put at `to` (closing what was there), close-on-exec.
ErrorOr<void> DuplicateOnto(int from, int to);

ErrorOr<void> Shutdown(int fd, int how);
ErrorOr<std::array<int, 2>> StreamSocketPair();  // AF_UNIX, close-on-exec
// TCP_NODELAY: a TCP socket sends what it is given at once (the line does
// its own batching).  Fails on other descriptors, which callers ignore.
ErrorOr<void> SetNoDelay(int fd);

// The modem lines (TIOCM_* bits): TIOCMGET, TIOCMBIS, TIOCMBIC.  Devices
// without modem lines (pseudo-terminals, sockets) fail with ENOTTY.
ErrorOr<int> ModemBits(int fd);
ErrorOr<void> RaiseModemBits(int fd, int bits);
ErrorOr<void> DropModemBits(int fd, int bits);

// The modes for a terminal that is the caller's line: raw 8-bit bytes both
// ways (no echo, no line editing, no signals, no flow control by XON/XOFF,
// no translation), reads that return what has come; the speed and the
// character format (size, parity, stop bits, hardware flow control, CLOCAL)
// stay as they were found.
struct termios RawLineModes(struct termios modes);

// --- TCP listening ---

struct SocketAddress {
  struct sockaddr_storage storage;
  socklen_t length = 0;
};
// getaddrinfo() for a passive TCP socket on a numeric port; the addresses in
// the resolver's order.
ErrorOr<std::vector<SocketAddress>> ResolveListenAddress(const std::string& host, uint16_t port);
// socket(), SO_REUSEADDR, bind() and listen(): a listening TCP socket,
// close-on-exec and non-blocking.
ErrorOr<int> ListenOn(const SocketAddress& address, int backlog);
ErrorOr<SocketAddress> LocalAddress(int fd);
// accept4(): the connected socket (close-on-exec, blocking), or nothing when
// no caller waits.
ErrorOr<std::optional<int>> AcceptNow(int listener);
// "127.0.0.1:41235", "[::1]:41235".
std::string AddressText(const SocketAddress& address);

}  // namespace korvash::sys
