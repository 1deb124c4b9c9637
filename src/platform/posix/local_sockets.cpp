/*
 * Serves local stream sockets, epoll sets and pseudo-terminals through thin wrappers that turn
 * errno into an Error. A server probes the path, listens there, accepts connections until none
 * waits and can ask who the peer is, while an event set tells it which descriptors are ready.
 * Descriptors that are returned belong to the caller, and those opened by a call that then fails
 * are closed before it returns. errno is saved before such a close, which could overwrite it.
 */
#include "platform/posix/local_sockets.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvash::sys {

namespace {

// The zeroed address and the length limit together guarantee a terminating NUL after the path. An
// empty path is refused because on Linux a leading NUL selects the abstract namespace, not a file.
// Both callers report a refusal as ENAMETOOLONG.
bool FillAddress(const std::string& path, struct sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() > MaxLocalSocketPath()) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

ErrorOr<int> NewLocalSocket() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error::FromErrno(errno, "socket");
  return fd;
}

}  // namespace

// One byte is kept for the NUL: with Linux's 108-byte sun_path the longest path is 107 bytes.
size_t MaxLocalSocketPath() {
  return sizeof(sockaddr_un::sun_path) - 1;
}

ErrorOr<LocalPathKind> ProbeLocalPath(const std::string& path) {
  struct stat st;
  // lstat() does not follow a symbolic link, so a link to a socket counts as kOther.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return LocalPathKind::kNothing;
    return Error::FromErrno(errno, "lstat " + path);
  }
  if (!S_ISSOCK(st.st_mode)) return LocalPathKind::kOther;
  // Only a real connection attempt tells a live socket from a stale one. A live server therefore
  // sees a connection that closes at once.
  auto connected = ConnectLocal(path);
  if (!connected.is_error()) {
    ::close(connected.value());
    return LocalPathKind::kLiveSocket;
  }
  const int error = connected.error().sys_errno();
  // A full backlog (EAGAIN) is a server that is there.
  if (error == ECONNREFUSED) return LocalPathKind::kStaleSocket;
  // The name was there for lstat() but was removed before connect().
  if (error == ENOENT) return LocalPathKind::kNothing;
  if (error == EAGAIN || error == EINPROGRESS) return LocalPathKind::kLiveSocket;
  return connected.release_error();
}

ErrorOr<int> ConnectLocal(const std::string& path) {
  struct sockaddr_un address;
  if (!FillAddress(path, address)) return Error::FromErrno(ENAMETOOLONG, "connect " + path);
  int fd = TRY(NewLocalSocket());
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return fd;
  const int error = errno;
  ::close(fd);
  return Error::FromErrno(error, "connect " + path);
}

ErrorOr<int> ListenLocal(const std::string& path, int backlog) {
  struct sockaddr_un address;
  if (!FillAddress(path, address)) return Error::FromErrno(ENAMETOOLONG, path);
  int fd = TRY(NewLocalSocket());
  // Nobody else may connect, not even between bind() and a chmod().
  const mode_t old_mask = ::umask(0177);
  // The umask 0177 takes 0777 down to 0600. bind() does not replace an existing name, so a stale
  // socket must be removed beforehand or this fails with EADDRINUSE.
  const int rc = ::bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
  const int bind_errno = errno;
  ::umask(old_mask);
  // After a failed bind() the path is left alone, as whatever stands there was not made by this
  // call. After a failed listen() the socket file is this call's own and is unlinked.
  if (rc != 0) {
    ::close(fd);
    return Error::FromErrno(bind_errno, "bind " + path);
  }
  if (::listen(fd, backlog) != 0) {
    const int listen_errno = errno;
    ::unlink(path.c_str());
    ::close(fd);
    return Error::FromErrno(listen_errno, "listen " + path);
  }
  return fd;
}

ErrorOr<std::optional<int>> AcceptLocalNow(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::optional<int>(fd);
    if (errno == EINTR) continue;
    // ECONNABORTED means that a waiting peer gave up before it was accepted. It is reported as
    // nobody waiting, not as an error of the listener.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
      return std::optional<int>();
    }
    return Error::FromErrno(errno, "accept");
  }
}

ErrorOr<PeerCredentials> PeerCredentialsOf(int fd) {
  struct ucred credentials;
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return Error::FromErrno(errno, "getsockopt SO_PEERCRED");
  }
  return PeerCredentials{credentials.pid, credentials.uid};
}

uid_t EffectiveUserId() {
  return ::geteuid();
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles from 1024 up to 65536 bytes, and the attempt at 65536 is the last. A user
    // without an entry, or a failed lookup, gives text such as "user 1000".
    if (rc == ERANGE && buffer.size() < (1u << 16)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc == 0 && found != nullptr && found->pw_name != nullptr && found->pw_name[0] != 0)
      return found->pw_name;
    return "user " + std::to_string(uid);
  }
}

ErrorOr<int> NewEventSet() {
  int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "epoll_create1");
  return fd;
}

ErrorOr<void> AddToEventSet(int set, int fd, uint32_t events, uint64_t key) {
  struct epoll_event event {};
  event.events = events;
  event.data.u64 = key;
  if (::epoll_ctl(set, EPOLL_CTL_ADD, fd, &event) != 0) return Error::FromErrno(errno, "epoll_ctl");
  return {};
}

ErrorOr<void> ChangeInEventSet(int set, int fd, uint32_t events, uint64_t key) {
  struct epoll_event event {};
  // EPOLL_CTL_MOD replaces the events and the key together, so a caller must pass the key again
  // even when only the events change.
  event.events = events;
  event.data.u64 = key;
  if (::epoll_ctl(set, EPOLL_CTL_MOD, fd, &event) != 0) return Error::FromErrno(errno, "epoll_ctl");
  return {};
}

void RemoveFromEventSet(int set, int fd) {
  struct epoll_event event {};
  (void)::epoll_ctl(set, EPOLL_CTL_DEL, fd, &event);
}

ErrorOr<std::vector<ReadyEvent>> ReadyEvents(int set, size_t most, int timeout_ms) {
  // `most` must be at least 1, since epoll_wait() rejects an empty array with EINVAL.
  std::vector<struct epoll_event> events(most);
  for (;;) {
    int n = ::epoll_wait(set, events.data(), static_cast<int>(events.size()), timeout_ms);
    if (n < 0 && errno == EINTR) {
      // With a timeout of 0 a retry cannot prolong a wait. Otherwise an empty result can mean a
      // signal as well as a timeout, so callers must check their own deadline.
      if (timeout_ms == 0) continue;
      return std::vector<ReadyEvent>();  // a signal: the caller looks at it
    }
    if (n < 0) return Error::FromErrno(errno, "epoll_wait");
    std::vector<ReadyEvent> ready;
    ready.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) ready.push_back({events[i].data.u64, events[i].events});
    return ready;
  }
}

ErrorOr<PseudoTerminal> OpenPseudoTerminal(int rows, int columns) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return Error::FromErrno(errno, "posix_openpt");
  // Every failure after the open goes through here, so the master is not leaked.
  auto fail = [master](const char* what) -> Error {
    const int error = errno;
    ::close(master);
    return Error::FromErrno(error, what);
  };
  if (::grantpt(master) != 0) return fail("grantpt");
  // The slave side cannot be opened until unlockpt() has succeeded, so this comes before its path
  // is handed out.
  if (::unlockpt(master) != 0) return fail("unlockpt");
  char name[128];
  if (::ptsname_r(master, name, sizeof name) != 0) return fail("ptsname_r");
  struct winsize size {};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (::ioctl(master, TIOCSWINSZ, &size) != 0) return fail("ioctl TIOCSWINSZ");
  // F_SETFL replaces the status flags as a whole, so the present ones are read first and kept.
  const int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
  return PseudoTerminal{master, name};
}

}  // namespace korvash::sys
