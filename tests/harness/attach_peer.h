// An operator's end of a node's console socket for tests, speaking the
// attach protocol with the node's own codec: it connects, reads the first
// line and then the frames, and shows what a client would draw.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/attach_wire.h"

namespace korvash::testing {

// A connected local stream socket, or -1.
int ConnectTo(const std::string& path);

struct AttachPeer {
  explicit AttachPeer(const std::string& path) : fd(ConnectTo(path)) {}
  ~AttachPeer();
  AttachPeer(const AttachPeer&) = delete;
  AttachPeer& operator=(const AttachPeer&) = delete;

  // One frame, written whole (the test fails when it cannot be).
  void Send(char type, std::string_view payload);
  // Reads what has come, without waiting.
  void Read();
  // Closes this end.
  void HangUp();

  // The screen as a client would show it: the last repaint and the screen
  // frames after it.
  std::string Screen() const;
  int Count(char type) const;
  std::string LastInfo() const;

  int fd;
  bool greeted = false;
  bool closed = false;
  std::string first_line;
  std::vector<attach::Frame> frames;

 private:
  std::string line_;
  attach::FrameDecoder decoder_{"RSIB"};
};

// Reads the peers until `done` holds or `timeout` passes.
bool WaitForPeers(const std::vector<AttachPeer*>& peers, const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

}  // namespace korvash::testing
