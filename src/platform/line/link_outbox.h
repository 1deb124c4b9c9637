// The send queue of the caller's line: bytes waiting for the descriptor,
// written in large pieces, with the rule for a peer that stops taking them.
// Used by the POSIX link and its telnet relay; no waiting happens here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvash {

class LinkOutbox {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // `telnet`: the queue holds a telnet stream, which must never be cut
  // inside a command or a doubled 255 when bytes are dropped.
  explicit LinkOutbox(bool telnet) : telnet_(telnet) {}

  size_t pending() const { return bytes_.size() - head_; }
  const uint8_t* data() const { return bytes_.data() + head_; }

  // Queues what `write` appends to the vector it is handed (the bytes
  // themselves, their telnet framing, negotiation answers).  When the queue
  // was empty, `now()` starts the peer's time to take them; it is called
  // only then, so that a driver's byte-by-byte sending costs no clock
  // reading a byte.
  template <class Now, class Write>
  void Append(Now&& now, Write&& write) {
    const bool was_empty = pending() == 0;
    const size_t before = bytes_.size();
    write(bytes_);
    if (was_empty && bytes_.size() > before) since_ = now();
  }
  // Queues bytes; `now` as above.
  void Append(std::span<const uint8_t> bytes, TimePoint now) {
    Append([now] { return now; },
           [bytes](std::vector<uint8_t>& tail) {
             tail.insert(tail.end(), bytes.begin(), bytes.end());
           });
  }

  // `count` bytes from the front were written.
  void Written(size_t count, TimePoint now);

  // Drops every queued byte that can be dropped (a telnet sequence begun on
  // the wire is kept whole); returns how many.
  size_t DropPending();
  void Clear();

  // When the peer's time to take what is queued runs out.
  TimePoint deadline(std::chrono::milliseconds limit) const { return since_ + limit; }

  bool stalled = false;  // the peer let its time run out; nothing waits for it
  uint64_t dropped = 0;  // bytes dropped for a stalled peer

 private:
  // Where the bytes written so far leave the telnet stream.
  enum class Wire : uint8_t { kClean, kAfterIac, kAfterCommand };
  void Track(const uint8_t* at, size_t count);
  size_t SequenceRest() const;
  void Compact();

  bool telnet_;
  std::vector<uint8_t> bytes_;
  size_t head_ = 0;
  TimePoint since_{};
  Wire wire_ = Wire::kClean;
};

}  // namespace korvash
