// Drives the download's telnet relay with arbitrary traffic.  Each step of
// the input is a command byte and a piece: bytes from the program, bytes
// from the caller (with 255 doubled by the test, as a telnet client sends
// data, or raw, negotiations and all), or the program taking part of what
// waits for it.  Whatever the order:
//   - the caller's doubled data reaches the program whole and in order
//     once the caller has sent binary (so no CR NUL rule applies);
//   - what the program sent reaches the caller with 255 doubled, so that
//     undoing the doubling gives the program's bytes back;
//   - the queue for the program never holds more than what came in.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/line/link_telnet.h"
#include "platform/line/telnet_relay.h"

using korvash::TelnetCodec;
using korvash::TelnetRelay;

namespace {

std::vector<uint8_t> Undoubled(const std::vector<uint8_t>& framed) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < framed.size(); ++i) {
    out.push_back(framed[i]);
    if (framed[i] == 0xFF) {
      if (i + 1 >= framed.size() || framed[i + 1] != 0xFF) std::abort();
      ++i;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  TelnetCodec codec;
  std::vector<uint8_t> answers;
  codec.Start(answers);
  // The caller sends binary: IAC WILL BINARY.
  const uint8_t will_binary[] = {0xFF, 0xFB, 0x00};
  codec.Receive(will_binary, answers, answers);
  bool checked_data = true;
  std::vector<uint8_t> sent_to_child, got_by_child, from_program, to_caller;
  size_t caller_bytes = 0;
  {
    TelnetRelay relay(codec);
    if (codec.enter() != TelnetCodec::Enter::kNvt) std::abort();
    size_t at = 0;
    while (at < size) {
      const uint8_t command = bytes[at++];
      const size_t length = std::min<size_t>(command >> 2, size - at);
      std::span<const uint8_t> piece(bytes + at, length);
      at += length;
      switch (command & 3) {
        case 0: {
          from_program.insert(from_program.end(), piece.begin(), piece.end());
          TelnetRelay::FromProgram(piece, to_caller);
          break;
        }
        case 1: {
          std::vector<uint8_t> doubled;
          for (uint8_t b : piece) {
            doubled.push_back(b);
            if (b == 0xFF) doubled.push_back(0xFF);
          }
          sent_to_child.insert(sent_to_child.end(), piece.begin(), piece.end());
          caller_bytes += doubled.size();
          std::vector<uint8_t> replies;
          relay.FromCaller(doubled, replies);
          if (checked_data && !replies.empty()) std::abort();  // data asks for no answer
          break;
        }
        case 2: {
          // Raw bytes may hold commands: the data check no longer holds.
          checked_data = false;
          caller_bytes += piece.size();
          relay.FromCaller(piece, answers);
          break;
        }
        case 3: {
          std::span<const uint8_t> waiting = relay.ToProgram();
          const size_t taken = std::min(waiting.size(), length);
          got_by_child.insert(got_by_child.end(), waiting.begin(), waiting.begin() + taken);
          relay.ProgramTook(taken);
          break;
        }
      }
      if (relay.ToProgram().size() + got_by_child.size() > caller_bytes) std::abort();
    }
    std::span<const uint8_t> waiting = relay.ToProgram();
    got_by_child.insert(got_by_child.end(), waiting.begin(), waiting.end());
  }
  if (codec.enter() != TelnetCodec::Enter::kOneCr) std::abort();
  if (checked_data && got_by_child != sent_to_child) std::abort();
  if (Undoubled(to_caller) != from_program) std::abort();
  return 0;
}
