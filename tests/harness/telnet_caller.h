// A telnet caller on a connected socket, for tests of the ways a service
// hands its callers to the program: it reads through poll() with deadlines,
// keeps what the server sent with the telnet commands taken out (IAC IAC
// as one 255), and never answers the server's options.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "harness/telnet_stream.h"

namespace korvash::testing {

class TelnetCaller {
 public:
  // Takes over a connected socket.
  explicit TelnetCaller(int fd) : fd_(fd) {}
  // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
  static TelnetCaller Connect(int port);
  ~TelnetCaller();
  TelnetCaller(TelnetCaller&& other) noexcept : fd_(other.fd_), stream_(std::move(other.stream_)) {
    other.fd_ = -1;
  }
  TelnetCaller(const TelnetCaller&) = delete;
  TelnetCaller& operator=(const TelnetCaller&) = delete;

  // Waits until the data after the last match holds `text`.
  ::testing::AssertionResult Expect(std::string_view text,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void Send(std::string_view bytes);
  // Waits until the server closes the connection.
  ::testing::AssertionResult ExpectClosed(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  std::string data() const { return TelnetData(stream_); }

 private:
  // Reads what arrives within `timeout`; false when the server has closed.
  bool Pump(std::chrono::milliseconds timeout);

  int fd_ = -1;
  bool closed_ = false;
  std::string stream_;  // as received
  size_t matched_ = 0;  // in data()
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreeLocalPort();

}  // namespace korvash::testing
