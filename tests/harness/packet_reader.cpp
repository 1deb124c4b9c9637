/*
 * The constructor starts a thread that collects messages until recv() returns zero or an error;
 * the results need no lock because they are read only after Join().
 */
#include "harness/packet_reader.h"

#include <sys/socket.h>

#include <vector>

namespace korvash::testing {

PacketReader::PacketReader(int fd) : fd_(fd) {
  thread_ = std::thread([this] {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      ++messages_;
      received_.append(buffer.data(), static_cast<size_t>(n));
    }
  });
}

PacketReader::~PacketReader() {
  Join();
}

void PacketReader::Join() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace korvash::testing
