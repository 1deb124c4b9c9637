/*
 * Plays the remote end of a telnet connection over a loopback TCP socket. Pump is the one place
 * that reads: it appends raw bytes to stream_ and sets closed_ at the end of the stream or a read
 * error. Expect searches the decoded form of that stream from matched_ on, while ExpectClosed
 * pumps until closed_ is set, so the data it meets on the way stays available to a later Expect.
 */
#include "harness/telnet_caller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "harness/program_run.h"

namespace korvash::testing {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Binding to port 0 makes the kernel pick a free port, which getsockname() then tells. The socket
// is closed before returning, so nothing holds the port for the caller.
int FreeLocalPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = Loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

TelnetCaller TelnetCaller::Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close() may change errno, so the reason is saved first.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("cannot connect to port " + std::to_string(port) + ": " +
                             std::strerror(error));
  }
  return TelnetCaller(fd);
}

TelnetCaller::~TelnetCaller() {
  // A moved-from caller holds -1 and closes nothing.
  if (fd_ >= 0) ::close(fd_);
}

bool TelnetCaller::Pump(milliseconds timeout) {
  if (closed_) return false;
  struct pollfd p = {fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  // True means only that the connection is not known to be closed: a timeout or an interrupted
  // wait also ends here, without new bytes.
  if (ready <= 0) return true;
  char buffer[8192];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  stream_.append(buffer, static_cast<size_t>(n));
  return true;
}

::testing::AssertionResult TelnetCaller::Expect(std::string_view text, milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  for (;;) {
    // The whole stream is decoded again in each round, because a telnet command can be split
    // between two reads. matched_ counts decoded bytes, not received ones.
    const std::string seen = data();
    const size_t at = seen.find(text, matched_);
    if (at != std::string::npos) {
      matched_ = at + text.size();
      return ::testing::AssertionSuccess();
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0 || !Pump(left)) {
      return ::testing::AssertionFailure()
             << "the caller did not see \"" << EscapeBytes(text) << "\""
             << (closed_ ? " (closed)" : "") << "; after the last match: "
             << EscapeBytes(seen.substr(std::min(matched_, seen.size())));
    }
  }
}

// send() may take only part of the bytes, so the loop goes on from `sent`; an error is recorded as
// a test failure and the rest is given up.
void TelnetCaller::Send(std::string_view bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "the caller cannot send: " << std::strerror(errno);
      return;
    }
    sent += static_cast<size_t>(n);
  }
}

::testing::AssertionResult TelnetCaller::ExpectClosed(milliseconds timeout) {
  const auto deadline = steady_clock::now() + timeout;
  while (!closed_) {
    // The cast rounds down, so less than a whole millisecond left counts as time over.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return ::testing::AssertionFailure() << "the line is still open";
    Pump(left);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace korvash::testing
