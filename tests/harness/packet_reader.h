// The caller's end of a packet socket, read on a thread of its own until the
// stream ends: everything received, and in how many messages (a packet
// socket keeps each write() of the sender a message of its own, so the
// messages count the writes).
#pragma once

#include <cstddef>
#include <string>
#include <thread>

namespace korvash::testing {

class PacketReader {
 public:
  explicit PacketReader(int fd);
  ~PacketReader();
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  // Waits until the other end has ended the stream.
  void Join();
  // After Join().
  const std::string& received() const { return received_; }
  size_t messages() const { return messages_; }

 private:
  int fd_;
  std::string received_;
  size_t messages_ = 0;
  std::thread thread_;
};

}  // namespace korvash::testing
