/*
 * Advances a queue's read offset as bytes go out, following the telnet stream through the written
 * bytes alone, so that a later drop keeps just the bytes that finish a sequence already begun.
 */
#include "platform/line/link_outbox.h"

#include <cstring>

namespace korvash {

namespace {

constexpr uint8_t kIac = 255;
constexpr uint8_t kWill = 251;
constexpr uint8_t kDont = 254;

}  // namespace

void LinkOutbox::Written(size_t count, TimePoint now) {
  if (count == 0) return;
  if (telnet_) Track(bytes_.data() + head_, count);
  head_ += count;
  since_ = now;
  stalled = false;
  Compact();
}

void LinkOutbox::Track(const uint8_t* at, size_t count) {
  const uint8_t* end = at + count;
  while (at < end) {
    switch (wire_) {
      case Wire::kClean: {
        const void* iac = std::memchr(at, kIac, static_cast<size_t>(end - at));
        if (iac == nullptr) return;
        at = static_cast<const uint8_t*>(iac) + 1;
        wire_ = Wire::kAfterIac;
        break;
      }
      case Wire::kAfterIac:
        wire_ = (*at >= kWill && *at <= kDont) ? Wire::kAfterCommand : Wire::kClean;
        ++at;
        break;
      case Wire::kAfterCommand:
        wire_ = Wire::kClean;
        ++at;
        break;
    }
  }
}

size_t LinkOutbox::SequenceRest() const {
  size_t rest = 0;
  if (wire_ == Wire::kAfterCommand) rest = 1;
  if (wire_ == Wire::kAfterIac) {
    rest = 1;
    // With 255 sent and 251 1 queued, both bytes must follow; with a second 255 queued, that one
    // completes the pair.
    if (pending() > 0 && bytes_[head_] >= kWill && bytes_[head_] <= kDont) rest = 2;
  }
  // The rest of the sequence may not be queued yet.
  return rest < pending() ? rest : pending();
}

size_t LinkOutbox::DropPending() {
  size_t keep = telnet_ ? SequenceRest() : 0;
  size_t dropped_now = pending() - keep;
  // The kept bytes lead the queue, so cutting the tail suffices; wire_ stays put until Written
  // tracks them.
  bytes_.resize(head_ + keep);
  dropped += dropped_now;
  Compact();
  return dropped_now;
}

void LinkOutbox::Clear() {
  bytes_.clear();
  head_ = 0;
  wire_ = Wire::kClean;
}

void LinkOutbox::Compact() {
  if (head_ == bytes_.size()) {
    bytes_.clear();
    head_ = 0;
  } else if (head_ >= 64 * 1024 && head_ * 2 >= bytes_.size()) {
    // At least as many sent bytes go as unsent ones move, which bounds the copying.
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

}  // namespace korvash
