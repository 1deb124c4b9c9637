// A port driver for unit tests: the caller's bytes are queued by the test,
// what the program sends is recorded, and the carrier and DTR are plain
// flags the test can set and inspect.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "serial/port.h"

namespace korvash {

class FakePortDriver : public PortDriver {
 public:
  bool Open(const ChannelValues&, Waiter&) override {
    ++opens;
    return present;
  }
  void Close(const ChannelValues&, Waiter&) override { ++closes; }
  size_t Send(const ChannelValues&, Waiter&, std::string_view bytes) override {
    sent.append(bytes);
    return bytes.size();
  }
  bool CharReady(const ChannelValues&, Waiter&) override { return !incoming.empty(); }
  uint8_t ReadChar(const ChannelValues&, Waiter&) override {
    if (incoming.empty()) return 0;
    uint8_t c = incoming.front();
    incoming.pop_front();
    return c;
  }
  bool Carrier(const ChannelValues&, Waiter&) override {
    ++carrier_tests;
    return carrier;
  }
  void SetDtr(const ChannelValues&, Waiter&, bool raise) override {
    dtr_changes.push_back(raise);
    dtr = raise;
  }
  int InputFd() const override { return -1; }

  // The caller types `text`.
  void Type(std::string_view text) {
    for (char c : text) incoming.push_back(static_cast<uint8_t>(c));
  }
  // What was sent since the last call.
  std::string TakeSent() {
    std::string text = sent.substr(taken_);
    taken_ = sent.size();
    return text;
  }

  bool present = true;  // Open() finds the driver
  bool carrier = true;
  bool dtr = true;
  std::deque<uint8_t> incoming;
  std::string sent;
  std::vector<bool> dtr_changes;
  int opens = 0;
  int closes = 0;
  int carrier_tests = 0;

 private:
  size_t taken_ = 0;
};

}  // namespace korvash
