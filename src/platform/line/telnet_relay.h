// The relay between a download's transfer program and a telnet caller, as
// a state machine: bytes in, bytes out, no I/O.
//
// The program speaks plain 8-bit bytes and knows nothing of telnet.  Its
// bytes go to the caller with byte 255 doubled; the caller's bytes reach it
// with IAC IAC undone, the other telnet commands taken out (negotiations
// answered towards the caller) and CR NUL undone only while the caller does
// not send binary, so that a transfer's CR LF and CR NUL pass as they are.
// What the caller sent waits here until the program takes it; the caller's
// side is read only while less than kBacklog bytes wait, so a program that
// reads slowly slows the caller down instead of growing the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/line/link_telnet.h"

namespace korvash {

class TelnetRelay {
 public:
  static constexpr size_t kBacklog = 64 * 1024;

  // Uses the link's codec (its negotiated options go on) with the
  // transfer's Enter rule until the relay goes.
  explicit TelnetRelay(TelnetCodec& codec);
  ~TelnetRelay();
  TelnetRelay(const TelnetRelay&) = delete;
  TelnetRelay& operator=(const TelnetRelay&) = delete;

  // Bytes from the caller, split anywhere: their data waits for the
  // program, the negotiation's answers are appended to `to_caller`.
  void FromCaller(std::span<const uint8_t> bytes, std::vector<uint8_t>& to_caller);
  // Bytes from the program, appended to `to_caller` framed.
  static void FromProgram(std::span<const uint8_t> bytes, std::vector<uint8_t>& to_caller);

  // What waits for the program, and how much of it the program took.
  std::span<const uint8_t> ToProgram() const;
  void ProgramTook(size_t count);
  // The program's input is closed: what waits and what comes is dropped.
  void ProgramGone();

  // Whether the caller's side may be read now.
  bool TakesFromCaller() const { return ToProgram().size() < kBacklog; }

 private:
  TelnetCodec& codec_;
  TelnetCodec::Enter saved_enter_;
  std::vector<uint8_t> to_program_;
  size_t head_ = 0;
  bool program_gone_ = false;
  std::vector<uint8_t> scratch_;
};

}  // namespace korvash
