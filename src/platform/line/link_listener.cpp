#include "platform/line/link_listener.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/files.h"
#include "platform/posix/signals.h"
#include "platform/posix/sockets.h"

namespace korvash {

LinkListener::~LinkListener() {
  sys::Close(fd_);
}

ErrorOr<void> LinkListener::Listen(const LineAddress& address, const LinkOptions& options) {
  auto addresses = TRY(sys::ResolveListenAddress(address.host, address.port));
  Error last;
  for (const auto& candidate : addresses) {
    // Room for a few at once: those beyond the one caller are answered
    // that the node is busy, rather than left retrying their connect.
    auto fd = sys::ListenOn(candidate, 16);
    if (!fd.is_error()) {
      fd_ = fd.value();
      break;
    }
    last = fd.release_error();
  }
  if (fd_ < 0) return last;
  auto local = TRY(sys::LocalAddress(fd_));
  std::string line = "korvash: listening on " + sys::AddressText(local);
  if (options.notice) {
    options.notice(line);
  } else {
    line += '\n';
    (void)sys::WriteAll(2, line.data(), line.size());
  }
  return {};
}

ErrorOr<int> LinkListener::WaitForCaller(const LineAddress& address, const LinkOptions& options) {
  if (fd_ < 0) TRY(Listen(address, options));
  const auto& keys = options.wait_keys;
  for (;;) {
    // Keys typed meanwhile are read (and dropped) here, never left in
    // the terminal for whatever runs after the program.
    if (keys && keys->take()) {
      return Error::Message("no caller came: the wait was ended at the console");
    }
    std::vector<struct pollfd> fds{{fd_, POLLIN, 0}};
    int signal_fd = SignalWakeFd();
    fds.push_back({signal_fd, POLLIN, 0});
    const int key_fd = keys ? keys->fd() : -1;
    fds.push_back({key_fd, POLLIN, 0});  // a negative descriptor is not polled
    int timeout = -1;
    if (keys) {
      if (auto deadline = keys->deadline())
        timeout = sys::PollTimeoutMs(std::chrono::steady_clock::now(), *deadline);
    }
    TRY(sys::Poll(fds, timeout));
    if (fds[1].revents != 0) {
      return Error::Message("no caller came: the wait was ended by a signal");
    }
    if (fds[0].revents == 0) continue;
    auto accepted = TRY(sys::AcceptNow(fd_));
    if (!accepted) continue;
    caller_came_ = true;
    return *accepted;
  }
}

void LinkListener::TurnAway() {
  if (!caller_came_) return;
  static constexpr std::string_view kBusy =
      "This node is busy with another caller. Please call again later.\r\n";
  for (;;) {
    auto accepted = sys::AcceptNow(fd_);
    if (accepted.is_error() || !accepted.value()) return;
    const int other = *accepted.value();
    // One try: a knocker who takes nothing is not waited for.  What he
    // sent already (a telnet client's negotiation) is read first, since
    // closing over unread bytes would reset the connection and could lose
    // the message on his side.
    (void)sys::WriteOnceQuietly(other, kBusy.data(), kBusy.size());
    (void)sys::Shutdown(other, SHUT_WR);
    uint8_t sent[512];
    for (int i = 0; i < 8; ++i) {
      auto got = sys::RecvNow(other, sent, sizeof sent);
      if (got.is_error() || !got.value() || *got.value() == 0) break;
    }
    sys::Close(other);
  }
}

}  // namespace korvash
