/*
 * Plays an operator's client on a node's console socket. Read first gathers the greeting and then
 * decodes everything after it into frames, which are kept for the life of the peer. Screen, Count
 * and LastInfo are worked out from that list, so they reflect only what Read has taken in so far.
 * WaitForPeers does the reading for several peers until a condition holds.
 */
#include "harness/attach_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace korvash::testing {

int ConnectTo(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un address {};
  address.sun_family = AF_UNIX;
  // Copying one byte less than the field keeps its last byte zero, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

AttachPeer::~AttachPeer() {
  HangUp();
}

void AttachPeer::HangUp() {
  if (fd >= 0) close(fd);
  // The -1 ends Read's loop and keeps this peer out of the poll in WaitForPeers; the frames
  // received stay available.
  fd = -1;
}

void AttachPeer::Send(char type, std::string_view payload) {
  const std::string frame = attach::EncodeFrame(type, payload);
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = write(fd, frame.data() + done, frame.size() - done);
    // A failed assertion returns from this function only; the caller carries on.
    ASSERT_GT(n, 0) << "cannot send to the node: " << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
}

void AttachPeer::Read() {
  char buffer[65536];
  while (fd >= 0) {
    ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    // Only an orderly end sets closed. A negative result, such as nothing to read just now, merely
    // ends this round.
    if (n == 0) closed = true;
    if (n <= 0) return;
    std::string_view bytes(buffer, static_cast<size_t>(n));
    if (greeted) {
      decoder_.Feed(bytes, frames);
      continue;
    }
    // The greeting may arrive in pieces, so they are joined until it is complete.
    line_ += bytes;
    attach::Greeting greeting = attach::ReadGreeting(line_);
    if (greeting.kind == attach::Greeting::Kind::kIncomplete) continue;
    greeted = true;
    first_line = greeting.line;
    // The read that completes the greeting may already hold frames; the bytes past the greeting
    // must reach the decoder or it would lose its place.
    decoder_.Feed(std::string_view(line_).substr(greeting.consumed), frames);
  }
}

std::string AttachPeer::Screen() const {
  std::string screen;
  for (const attach::Frame& frame : frames) {
    // A repaint replaces all that came before: screen "a", repaint "b", screen "c" gives "bc".
    if (frame.type == attach::kRepaint) screen = frame.payload;
    if (frame.type == attach::kScreen) screen += frame.payload;
  }
  return screen;
}

int AttachPeer::Count(char type) const {
  int count = 0;
  for (const attach::Frame& frame : frames) count += frame.type == type;
  return count;
}

std::string AttachPeer::LastInfo() const {
  // Searches from the newest frame back.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    if (it->type == attach::kInfo) return it->payload;
  return "";
}

bool WaitForPeers(const std::vector<AttachPeer*>& peers, const std::function<bool()>& done,
                  std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (AttachPeer* peer : peers) peer->Read();
    // Tested after a read and before the deadline, so a timeout of 0 still gets one look.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::vector<struct pollfd> fds;
    for (AttachPeer* peer : peers)
      if (peer->fd >= 0) fds.push_back({peer->fd, POLLIN, 0});
    // The wait is capped at 20 ms because the condition may depend on something other than these
    // sockets.
    poll(fds.data(), fds.size(), 20);
  }
}

}  // namespace korvash::testing
