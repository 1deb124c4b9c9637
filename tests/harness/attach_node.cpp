/*
 * Plays the node's end of a console socket for one client at a time, and checks what a terminal
 * would show. The constructor starts listening, and Accept must succeed before anything is sent or
 * read. Received bytes pass through decoder_ into pending_, from which Next hands out one frame at
 * a time; Keys and ExpectClosed are loops around Next that share one deadline. ScreenShows is
 * independent of the socket and works from a run's console transcript.
 */
#include "harness/attach_node.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "harness/terminal_model.h"

namespace korvash::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so that 0.3 ms left becomes a wait of 1 ms and not a poll that returns at once. A
// passed deadline gives 0, because poll() takes a negative timeout as waiting for ever.
int Left(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // A path as long as the field is refused too, which leaves room for the terminating zero that
  // the cleared structure supplies.
  if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

void WriteAllOrFail(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a vanished client into an error that is reported as a test failure, where
    // SIGPIPE would end the test process.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) {
      ADD_FAILURE() << "send: " << std::strerror(errno);
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// Once this returns a client can connect, even before Accept is called, as the backlog holds it. A
// file already at the path makes bind() fail and the constructor throw, which is why the
// destructor unlinks the path.
AttachNode::AttachNode(std::string path) : path_(std::move(path)) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(path_);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0) {
    throw std::runtime_error("cannot listen at " + path_ + ": " + std::strerror(errno));
  }
}

AttachNode::~AttachNode() {
  Close();
  if (listener_ >= 0) ::close(listener_);
  ::unlink(path_.c_str());
}

::testing::AssertionResult AttachNode::Accept(std::chrono::milliseconds timeout) {
  // The wait comes before Close(), so a timeout leaves the former client connected.
  struct pollfd p = {listener_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
    return ::testing::AssertionFailure() << "nobody connected to " << path_;
  }
  Close();
  peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer_ < 0) return ::testing::AssertionFailure() << "accept: " << std::strerror(errno);
  closed_by_peer_ = false;
  // A new decoder and an empty queue keep half a frame or unread frames of the former client from
  // being taken for the new one's.
  decoder_ = attach::FrameDecoder(std::string{attach::kHello, attach::kKeys, attach::kTake});
  pending_.clear();
  return ::testing::AssertionSuccess();
}

// Sends the bytes unframed, so a test can also send what is not a frame; Send comes through here
// after encoding.
void AttachNode::SendRaw(std::string_view bytes) {
  WriteAllOrFail(peer_, bytes);
}

void AttachNode::Send(char type, std::string_view payload) {
  SendRaw(attach::EncodeFrame(type, payload));
}

std::optional<attach::Frame> AttachNode::Next(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  // The socket is read only when no frame is queued, so frames that came before the client closed
  // are still handed out afterwards, and also when the timeout is 0.
  while (pending_.empty() && !closed_by_peer_) {
    struct pollfd p = {peer_, POLLIN, 0};
    if (::poll(&p, 1, Left(deadline)) <= 0) break;
    char buffer[4096];
    ssize_t n = ::recv(peer_, buffer, sizeof buffer, 0);
    // An error counts as the end of the stream, just as an orderly close does.
    if (n <= 0) {
      closed_by_peer_ = true;
      break;
    }
    // One read may complete several frames or none; the loop goes on until at least one is queued.
    decoder_.Feed(std::string_view(buffer, static_cast<size_t>(n)), pending_);
  }
  if (pending_.empty()) return std::nullopt;
  attach::Frame frame = std::move(pending_.front());
  pending_.erase(pending_.begin());
  return frame;
}

std::string AttachNode::Keys(size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string keys;
  // A count of 0 collects until the client closes or time runs out. Frames are added whole, so a
  // count of 3 with frames "ab" and "cd" returns "abcd"; frames of other types are dropped.
  while (keys.size() < count || count == 0) {
    std::optional<attach::Frame> frame = Next(std::chrono::milliseconds(Left(deadline)));
    if (!frame) break;
    if (frame->type == attach::kKeys) keys += frame->payload;
  }
  return keys;
}

::testing::AssertionResult AttachNode::ExpectClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!closed_by_peer_) {
    // Next returns none both at a close and at a timeout, and closed_by_peer_ tells the two apart.
    // Frames read while waiting are thrown away.
    if (!Next(std::chrono::milliseconds(Left(deadline))) && !closed_by_peer_) {
      return ::testing::AssertionFailure() << "the client did not close";
    }
  }
  return ::testing::AssertionSuccess();
}

void AttachNode::Close() {
  if (peer_ >= 0) ::close(peer_);
  // Resetting the descriptor lets Accept and the destructor call this again without closing a
  // number that has since been reused.
  peer_ = -1;
}

// The kernel recorded these credentials when the client connected. Without a client the call fails
// and the result is -1.
pid_t AttachNode::PeerPid() const {
  struct ucred credentials = {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(peer_, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return -1;
  return credentials.pid;
}

::testing::AssertionResult ScreenShows(ProgramRun& run, int rows, int columns, int row,
                                       std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Each pass replays the whole transcript on a new terminal, so no state carries over from an
    // earlier look.
    TerminalModel terminal(rows, columns);
    terminal.Feed(run.transcript(Side::kConsole));
    const std::string shown = row < 0 ? terminal.Rows(rows, columns) : terminal.Text(row);
    // A given row has to begin with the text and may go on after it; a negative row accepts the
    // text anywhere.
    if (row < 0 ? shown.find(text) != std::string::npos : shown.compare(0, text.size(), text) == 0)
      return ::testing::AssertionSuccess();
    // Tested after the look at the screen, so even a timeout of 0 checks once.
    if (Left(deadline) == 0) {
      return ::testing::AssertionFailure()
             << "row " << row << " shows \"" << shown << "\"; the screen:\n"
             << terminal.Rows(rows, columns);
    }
    // Whatever comes next (the marker never does).
    (void)run.Expect(Side::kConsole, "\x01\x02 not sent", std::chrono::milliseconds(50));
  }
}

}  // namespace korvash::testing
