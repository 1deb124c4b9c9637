// The attach tests' helpers: the node's end of a console socket played by
// the test (or a raw peer of a real node's socket), and a wait for what a
// terminal shows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/program_run.h"
#include "platform/console/attach_wire.h"

namespace korvash::testing {

// A listening Unix-domain socket at a path, with one accepted peer at a
// time, speaking frames (the node's side of the protocol).
class AttachNode {
 public:
  explicit AttachNode(std::string path);
  ~AttachNode();
  AttachNode(const AttachNode&) = delete;
  AttachNode& operator=(const AttachNode&) = delete;

  // Waits for a client's connection.
  ::testing::AssertionResult Accept(std::chrono::milliseconds timeout = kDefaultWait);
  void SendRaw(std::string_view bytes);
  void Send(char type, std::string_view payload);
  // The client's next frame (hello, keys, take), or none by the deadline or
  // at the end of the stream.
  std::optional<attach::Frame> Next(std::chrono::milliseconds timeout = kDefaultWait);
  // The keys of the next key frames until `count` bytes came, or what came
  // before the client closed or the deadline passed.
  std::string Keys(size_t count, std::chrono::milliseconds timeout = kDefaultWait);
  // Waits until the client has closed its end.
  ::testing::AssertionResult ExpectClosed(std::chrono::milliseconds timeout = kDefaultWait);
  void Close();
  // The connected client's process (SO_PEERCRED).
  pid_t PeerPid() const;

 private:
  std::string path_;
  int listener_ = -1;
  int peer_ = -1;
  bool closed_by_peer_ = false;
  attach::FrameDecoder decoder_{std::string{attach::kHello, attach::kKeys, attach::kTake}};
  std::vector<attach::Frame> pending_;
};

// A client of a real node's socket that speaks the protocol itself: it
// connects, reads the greeting, sends its hello and then reads only when
// asked (a watcher that stops reading stays so).
class AttachPeer {
 public:
  // Connects and, when the node greets it, sends the hello `mode`; the
  // node's first line (its greeting or refusal) is in greeting().
  AttachPeer(const std::string& path, char mode);
  ~AttachPeer();
  AttachPeer(const AttachPeer&) = delete;
  AttachPeer& operator=(const AttachPeer&) = delete;

  bool connected() const { return fd_ >= 0; }
  const std::string& greeting() const { return greeting_; }
  // The node's frames until one of `type` arrives (kept with the rest), or
  // none by the deadline.
  std::optional<attach::Frame> WaitFor(char type, std::chrono::milliseconds timeout = kDefaultWait);
  // The screen bytes (repaints and stream) received so far.
  const std::vector<attach::Frame>& frames() const { return frames_; }
  void Send(char type, std::string_view payload);
  void SendRaw(std::string_view bytes);
  // Waits until the node has closed the connection.
  ::testing::AssertionResult ExpectClosed(std::chrono::milliseconds timeout = kDefaultWait);
  // Takes what the node sends until it has been quiet for `quiet`.
  void Drain(std::chrono::milliseconds quiet) {
    while (Pump(quiet)) {
    }
  }
  int fd() const { return fd_; }

 private:
  bool Pump(std::chrono::milliseconds timeout);

  int fd_ = -1;
  std::string greeting_;
  std::string early_;  // bytes after the greeting line
  bool closed_ = false;
  attach::FrameDecoder decoder_{
      std::string{attach::kRepaint, attach::kScreen, attach::kInfo, attach::kBye}};
  std::vector<attach::Frame> frames_;
};

// Waits until a terminal of `rows` by `columns` that was sent the console
// side's transcript of `run` shows `text` on `row` (from the first column),
// or anywhere on the screen when `row` is -1.
::testing::AssertionResult ScreenShows(ProgramRun& run, int rows, int columns, int row,
                                       std::string_view text,
                                       std::chrono::milliseconds timeout = kDefaultWait);

}  // namespace korvash::testing
