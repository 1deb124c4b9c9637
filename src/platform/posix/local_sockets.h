// Wrappers over the calls of a local (Unix-domain) stream socket served to
// peers of this machine: what stands at a socket's path, listening there
// with no window in which another user could connect, the peer's
// credentials and user name, an event set (epoll) over many descriptors,
// and a pseudo-terminal.  Each call is wrapped once, here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace korvash::sys {

// The longest path a local socket's address holds.
size_t MaxLocalSocketPath();

// What stands at a path, as seen before listening there.
enum class LocalPathKind {
  kNothing,      // no such name
  kStaleSocket,  // a socket that nobody answers (its server is gone)
  kLiveSocket,   // a socket that answers
  kOther,        // a file, a folder, a symbolic link, a device
};
ErrorOr<LocalPathKind> ProbeLocalPath(const std::string& path);
// connect() to the local stream socket at `path`: the connected socket,
// close-on-exec and non-blocking, or connect()'s error (ECONNREFUSED:
// nobody answers; EAGAIN: its backlog is full; ENAMETOOLONG: the path does
// not fit a socket's address).
ErrorOr<int> ConnectLocal(const std::string& path);

// socket(), bind() under a umask that leaves the socket mode 0600 from its
// creation, listen(): a listening socket, close-on-exec and non-blocking.
ErrorOr<int> ListenLocal(const std::string& path, int backlog);
// accept4(): the connected socket (close-on-exec, non-blocking), or nothing
// when nobody waits.
ErrorOr<std::optional<int>> AcceptLocalNow(int listener);

struct PeerCredentials {
  pid_t pid = 0;
  uid_t uid = 0;
};
// SO_PEERCRED of a connected local socket.
ErrorOr<PeerCredentials> PeerCredentialsOf(int fd);
uid_t EffectiveUserId();
// The user's login name (getpwuid_r), or the number when it has none.
std::string UserName(uid_t uid);

// An event set (epoll): a descriptor that is readable while one of the
// descriptors in it is ready for its events.
struct ReadyEvent {
  uint64_t key = 0;
  uint32_t events = 0;  // EPOLLIN, EPOLLOUT, EPOLLHUP, EPOLLERR
};
ErrorOr<int> NewEventSet();
ErrorOr<void> AddToEventSet(int set, int fd, uint32_t events, uint64_t key);
ErrorOr<void> ChangeInEventSet(int set, int fd, uint32_t events, uint64_t key);
void RemoveFromEventSet(int set, int fd);
// The events ready now (at most `most`), waiting at most `timeout_ms`
// (0: not at all, -1: until one is).
ErrorOr<std::vector<ReadyEvent>> ReadyEvents(int set, size_t most, int timeout_ms);

// A new pseudo-terminal of the given size: its master side (close-on-exec,
// non-blocking) and the path of its slave side.
struct PseudoTerminal {
  int master = -1;
  std::string slave_path;
};
ErrorOr<PseudoTerminal> OpenPseudoTerminal(int rows, int columns);

}  // namespace korvash::sys
