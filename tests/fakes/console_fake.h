// A console for unit tests: records what is written, hands out the keys the
// test queues, and can be made to hang up.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/console.h"

namespace korvash {

class FakeConsole : public Console {
 public:
  void Write(std::string_view cp437) override { written.append(cp437); }
  void Flush() override {
    flushed = written.size();
    ++flushes;
  }
  // Handed on before a wait: all of it is out at once here too.
  void BeforeWait() override {
    flushed = written.size();
    ++before_waits;
  }

  std::optional<Key> ReadKey() override {
    if (keys.empty()) return std::nullopt;
    Key key = keys.front();
    keys.pop_front();
    return key;
  }

  int InputFd() const override { return -1; }
  std::optional<std::chrono::steady_clock::time_point> KeyDeadline() const override {
    return key_deadline;
  }
  bool Gone() const override { return gone; }
  bool HasKeyboard() const override { return keyboard; }
  int ScreenFd() const override { return screen_fd; }
  void Suspend() override {
    Flush();
    suspended = true;
    ++suspends;
  }
  void Resume() override { suspended = false; }

  // Queues ordinary keys, one per byte (code page 437).
  void Type(std::string_view text) {
    for (char c : text) keys.push_back(Key::Char(static_cast<uint8_t>(c)));
  }
  void Press(uint8_t scan_code) { keys.push_back(Key::Extended(scan_code)); }
  // What has been written since the last call, flushed or not.
  std::string TakeWritten() {
    std::string text = written.substr(taken_);
    taken_ = written.size();
    return text;
  }

  std::string written;  // every byte written, in order
  size_t flushed = 0;   // how much of `written` had been flushed
  int flushes = 0;
  int before_waits = 0;
  std::deque<Key> keys;
  bool gone = false;
  bool keyboard = true;
  bool suspended = false;
  int suspends = 0;
  int screen_fd = -1;
  std::optional<std::chrono::steady_clock::time_point> key_deadline;

 private:
  size_t taken_ = 0;
};

}  // namespace korvash
