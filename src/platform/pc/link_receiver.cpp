/*
 * Moves received bytes from the link into a ring, and written bytes from the run to the link.
 * Look() fills the ring at its tail and Take() drains it at the head; the tail is derived from
 * head_ and count_, which alone say what waits.
 */
#include "platform/pc/link_receiver.h"

#include <algorithm>
#include <array>

namespace korvash {

LinkReceiver::LinkReceiver(Link& link) : link_(link), ring_(kCapacity) {}

void LinkReceiver::Look() {
  look_due_.Lower();
  SendRun();
  while (count_ < kCapacity) {
    size_t tail = (head_ + count_) % kCapacity;
    // One read can't wrap: with head_ 65000 and count_ 500, tail is 65500 and room 36; a full 36
    // loops on at index 0.
    size_t room = std::min(kCapacity - count_, kCapacity - tail);
    size_t got = link_.Receive(std::span<uint8_t>(ring_.data() + tail, room));
    count_ += got;
    if (got < room) break;
  }
  // A ring filled exactly, with nothing further to read, is no overrun.
  if (count_ == kCapacity) {
    std::array<uint8_t, 4096> sink;
    size_t lost = link_.Receive(sink);
    std::fill(sink.begin(), sink.begin() + static_cast<std::ptrdiff_t>(lost), uint8_t{0});
    if (lost > 0) {
      dropped_ += lost;
      overrun_ = true;
    }
  }
  status_ = link_.Status();
  // An overrun not yet taken keeps the look due (see LookDue).
  if (overrun_) look_due_.Raise();
}

void LinkReceiver::HandOver() {
  const size_t n = run_used_;
  run_used_ = 0;
  link_.Send(std::span<const uint8_t>(run_.data(), n));
}

uint8_t LinkReceiver::Take() {
  uint8_t byte = ring_[head_];
  head_ = (head_ + 1) % kCapacity;
  --count_;
  return byte;
}

size_t LinkReceiver::TakeInto(std::span<uint8_t> buffer) {
  size_t n = std::min(buffer.size(), count_);
  for (size_t i = 0; i < n; ++i) buffer[i] = Take();
  return n;
}

void LinkReceiver::WipeTaken() {
  // Offsets from count_ up start just past the last waiting byte.
  for (size_t i = count_; i < kCapacity; ++i) ring_[(head_ + i) % kCapacity] = 0;
}

void LinkReceiver::Push(uint8_t byte) {
  if (count_ == kCapacity) {
    ++dropped_;
    overrun_ = true;
    look_due_.Raise();
    return;
  }
  ring_[(head_ + count_) % kCapacity] = byte;
  ++count_;
}

// Leaves the old bytes in the ring, and dropped_ and overrun_ as they were.
void LinkReceiver::Clear() {
  head_ = 0;
  count_ = 0;
}

}  // namespace korvash
