// The attach tests' helpers: the node's end of a console socket played by
// the test, and a wait for what a terminal shows.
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

// Waits until a terminal of `rows` by `columns` that was sent the console
// side's transcript of `run` shows `text` on `row` (from the first column),
// or anywhere on the screen when `row` is -1.
::testing::AssertionResult ScreenShows(ProgramRun& run, int rows, int columns, int row,
                                       std::string_view text,
                                       std::chrono::milliseconds timeout = kDefaultWait);

}  // namespace korvash::testing
