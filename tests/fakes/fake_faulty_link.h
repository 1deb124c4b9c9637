// A Link that counts its operations and breaks at a chosen one, over the
// FakeLink it holds.
//
// Every call of the Link interface but the const ones counts as one
// operation.  With fail_at = N the line breaks at the N-th: kHangUp, the
// caller hangs up before it (the carrier drops, nothing more arrives);
// kBrokenPipe, what the operation sends is lost and the line is gone, as
// after EPIPE on a socket.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "fakes/link_fake.h"
#include "platform/line/link.h"

namespace korvash::testing {

class FaultyLink final : public Link {
 public:
  enum class Fault { kHangUp, kBrokenPipe };

  // The line below: the test types the caller's keys into it.
  FakeLink line;
  std::optional<int> fail_at;
  Fault fault = Fault::kHangUp;
  int operations() const { return count_; }
  bool failed() const { return failed_; }

  ErrorOr<void> Open() override {
    Count();
    return line.Open();
  }
  bool Connected() const override { return line.Connected(); }
  size_t Receive(std::span<uint8_t> buffer) override {
    Count();
    return line.Receive(buffer);
  }
  bool WaitForInput(std::chrono::milliseconds timeout) override {
    Count();
    return line.WaitForInput(timeout);
  }
  void Send(std::span<const uint8_t> bytes) override {
    if (Count() && fault == Fault::kBrokenPipe) return;
    line.Send(bytes);
  }
  void Flush() override {
    Count();
    line.Flush();
  }
  size_t SendRoom(std::chrono::milliseconds wait) override {
    Count();
    return line.SendRoom(wait);
  }
  void DiscardOutput() override {
    Count();
    line.DiscardOutput();
  }
  uint64_t DroppedOutput() const override { return line.DroppedOutput(); }
  ModemStatus Status() override {
    Count();
    return line.Status();
  }
  void SetDtr(bool raise) override {
    Count();
    line.SetDtr(raise);
  }
  void SetRts(bool raise) override {
    Count();
    line.SetRts(raise);
  }
  void WipeReceived() override { line.WipeReceived(); }
  int WaitFd() const override { return line.WaitFd(); }
  ErrorOr<std::unique_ptr<LentLine>> Lend() override {
    Count();
    return line.Lend();
  }

 private:
  // Counts one operation; true when it is the one that breaks the line.
  bool Count() {
    ++count_;
    if (!fail_at || count_ != *fail_at) return false;
    failed_ = true;
    line.hung_up = true;
    return true;
  }

  int count_ = 0;
  bool failed_ = false;
};

}  // namespace korvash::testing
