/*
 * Turns socket, pipe and terminal calls into ErrorOr results for the caller's line. Transfers and
 * accepting share one shape: retry on EINTR, give an empty optional when the call would block, and
 * build an Error for the rest. A listening socket comes about in steps: ResolveListenAddress()
 * yields candidate addresses, ListenOn() opens one of them, and AcceptNow() takes callers from it
 * one at a time. No state is kept here, so each descriptor handed out belongs to the caller, who
 * must close it.
 */
#include "platform/posix/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/files.h"

namespace korvash::sys {

namespace {

// POSIX lets the two codes differ, so both are tested.
bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

ErrorOr<std::optional<size_t>> ReadNow(int fd, void* buffer, size_t length) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, length);
    // A count of 0 is a filled optional and differs from the empty one: 0 means end of file, empty
    // means try again later.
    if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
    if (errno == EINTR) continue;
    if (WouldBlock(errno)) return std::optional<size_t>();
    return Error::FromErrno(errno, "read");
  }
}

ErrorOr<std::optional<size_t>> RecvNow(int fd, void* buffer, size_t length) {
  for (;;) {
    // MSG_DONTWAIT holds for this call alone, so the socket itself may stay in blocking mode.
    ssize_t n = ::recv(fd, buffer, length, MSG_DONTWAIT);
    if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
    if (errno == EINTR) continue;
    if (WouldBlock(errno)) return std::optional<size_t>();
    return Error::FromErrno(errno, "recv");
  }
}

ErrorOr<std::optional<size_t>> SendNow(int fd, const void* buffer, size_t length) {
  for (;;) {
    // MSG_NOSIGNAL turns a broken connection into a plain EPIPE. The count may fall short: if 1000
    // bytes are asked and 300 fit, 300 comes back and the caller must send the other 700.
    ssize_t n = ::send(fd, buffer, length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
    if (errno == EINTR) continue;
    if (WouldBlock(errno)) return std::optional<size_t>();
    return Error::FromErrno(errno, "send");
  }
}

ErrorOr<std::optional<size_t>> WriteNow(int fd, const void* buffer, size_t length) {
  // SIGPIPE is held off for the call (see WriteOnceQuietly).
  auto n = WriteOnceQuietly(fd, buffer, length);
  if (!n.is_error()) return std::optional<size_t>(n.value());
  // The would-block case reaches this point as an Error and is turned back into the empty
  // optional, so that WriteNow() answers as SendNow() does.
  if (WouldBlock(n.error().sys_errno())) return std::optional<size_t>();
  return n.release_error();
}

ErrorOr<int> GetStatusFlags(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::FromErrno(errno, "fcntl F_GETFL");
  return flags;
}

// F_SETFL replaces the whole set of flags. To add O_NONBLOCK, OR it into what GetStatusFlags()
// gave, or flags such as O_APPEND are lost. Duplicates of the descriptor share these flags and
// change with it.
ErrorOr<void> SetStatusFlags(int fd, int flags) {
  if (::fcntl(fd, F_SETFL, flags) != 0) return Error::FromErrno(errno, "fcntl F_SETFL");
  return {};
}

// A descriptor that is not open makes fstat() fail and counts as no socket.
bool IsSocket(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The two numbers must differ, as dup3() refuses equal ones with EINVAL.
ErrorOr<void> DuplicateOnto(int from, int to) {
  for (;;) {
    if (::dup3(from, to, O_CLOEXEC) >= 0) return {};
    // Linux gives EBUSY while an open() in another thread is just claiming the number `to`; that
    // passes, so the call is repeated.
    if (errno != EINTR && errno != EBUSY) return Error::FromErrno(errno, "dup3");
  }
}

ErrorOr<void> Shutdown(int fd, int how) {
  if (::shutdown(fd, how) != 0) return Error::FromErrno(errno, "shutdown");
  return {};
}

ErrorOr<std::array<int, 2>> StreamSocketPair() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return Error::FromErrno(errno, "socketpair");
  }
  return std::array<int, 2>{ends[0], ends[1]};
}

ErrorOr<void> SetNoDelay(int fd) {
  int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return Error::FromErrno(errno, "setsockopt TCP_NODELAY");
  }
  return {};
}

ErrorOr<int> ModemBits(int fd) {
  int bits = 0;
  if (::ioctl(fd, TIOCMGET, &bits) != 0) return Error::FromErrno(errno, "ioctl TIOCMGET");
  return bits;
}

// TIOCMBIS sets the lines named in `bits` and leaves the others alone, so there is no need to read
// them with ModemBits() first. DropModemBits() clears in the same way.
ErrorOr<void> RaiseModemBits(int fd, int bits) {
  if (::ioctl(fd, TIOCMBIS, &bits) != 0) return Error::FromErrno(errno, "ioctl TIOCMBIS");
  return {};
}

ErrorOr<void> DropModemBits(int fd, int bits) {
  if (::ioctl(fd, TIOCMBIC, &bits) != 0) return Error::FromErrno(errno, "ioctl TIOCMBIC");
  return {};
}

struct termios RawLineModes(struct termios modes) {
  // With IGNBRK, BRKINT and PARMRK all off, a break on the line reads as a single zero byte
  // instead of being dropped, raising a signal or being marked.
  modes.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
#ifdef IUCLC
  modes.c_iflag &= ~IUCLC;
#endif
  modes.c_oflag &= ~OPOST;
  modes.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag |= CREAD;
  // These two count only with ICANON off. A blocking read waits for the first byte and then
  // returns what is there: with 5 bytes waiting and room for 64 it gives 5.
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  return modes;
}

ErrorOr<std::vector<SocketAddress>> ResolveListenAddress(const std::string& host, uint16_t port) {
  struct addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  struct addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM says only that the reason is in errno, so the text must come from there.
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
    return Error::Message("cannot resolve " + host + ": " + why);
  }
  std::vector<SocketAddress> addresses;
  for (struct addrinfo* a = found; a != nullptr; a = a->ai_next) {
    // A longer address would overrun the storage in the memcpy() below.
    if (a->ai_addrlen > sizeof(struct sockaddr_storage)) continue;
    SocketAddress address;
    std::memset(&address.storage, 0, sizeof address.storage);
    // The bytes are copied because freeaddrinfo() releases the resolver's list before the return.
    std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
    address.length = a->ai_addrlen;
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  if (addresses.empty()) return Error::Message("cannot resolve " + host + ": no address");
  return addresses;
}

ErrorOr<int> ListenOn(const SocketAddress& address, int backlog) {
  int fd = ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error::FromErrno(errno, "socket");
  int on = 1;
  std::string where = AddressText(address);
  // This must precede bind(): it lets a restarted program take its port again while old
  // connections linger in TIME_WAIT.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    int saved = errno;
    ::close(fd);
    return Error::FromErrno(saved, "setsockopt SO_REUSEADDR");
  }
  if (::bind(fd, reinterpret_cast<const struct sockaddr*>(&address.storage), address.length) != 0) {
    // close() may overwrite errno, so the reason is kept first; the other failure paths do the
    // same.
    int saved = errno;
    ::close(fd);
    return Error::FromErrno(saved, "bind " + where);
  }
  if (::listen(fd, backlog) != 0) {
    int saved = errno;
    ::close(fd);
    return Error::FromErrno(saved, "listen " + where);
  }
  return fd;
}

ErrorOr<SocketAddress> LocalAddress(int fd) {
  SocketAddress address;
  std::memset(&address.storage, 0, sizeof address.storage);
  // The length goes in as the room available and comes back as the size used, for example 16 for
  // an IPv4 address on Linux.
  address.length = sizeof address.storage;
  if (::getsockname(fd, reinterpret_cast<struct sockaddr*>(&address.storage), &address.length) !=
      0) {
    return Error::FromErrno(errno, "getsockname");
  }
  return address;
}

// The listener must be non-blocking, as ListenOn() makes it, or accept4() waits for a caller.
ErrorOr<std::optional<int>> AcceptNow(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::optional<int>(fd);
    if (errno == EINTR) continue;
    // A caller that gave up between the wake-up and the accept, or one the
    // network lost: wait for the next.
    if (WouldBlock(errno) || errno == ECONNABORTED || errno == EPROTO) {
      return std::optional<int>();
    }
    return Error::FromErrno(errno, "accept");
  }
}

std::string AddressText(const SocketAddress& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (address.storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(&address.storage);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    // The port is stored in network order: 41235 is the bytes A1 13, which a little-endian machine
    // would read as 5025 without ntohs().
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (address.storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(&address.storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    // The brackets keep the colons of the address apart from the one before the port.
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "(an address of family " + std::to_string(address.storage.ss_family) + ")";
}

}  // namespace korvash::sys
