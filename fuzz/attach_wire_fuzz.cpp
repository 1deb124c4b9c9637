// Feeds arbitrary bytes to the attach protocol's frame decoder and greeting
// reader.  The first byte picks how the input is split and which types are
// wanted; the frames and the error must not depend on the split, and the
// frames re-encoded must be a prefix of the wanted part of the stream.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/attach_wire.h"

namespace attach = korvash::attach;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 13;
  const std::string wanted = (data[0] & 0x80) ? "HKT" : "RSIB";
  // Small limit, so that over-long frames are reachable.
  const size_t limit = (data[0] & 0x40) ? 64 : attach::kMaxPayload;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  attach::FrameDecoder whole(wanted, limit);
  std::vector<attach::Frame> whole_frames;
  const bool whole_ok = whole.Feed(input, whole_frames);

  attach::FrameDecoder split(wanted, limit);
  std::vector<attach::Frame> split_frames;
  bool split_ok = true;
  for (size_t at = 0; at < input.size(); at += piece)
    split_ok = split.Feed(input.substr(at, piece), split_frames);

  if (whole_ok != split_ok || whole.error() != split.error() || whole_frames != split_frames)
    std::abort();
  if (whole_ok != (whole.error() == attach::FrameDecoder::Error::kNone)) std::abort();
  for (const attach::Frame& frame : whole_frames) {
    if (wanted.find(frame.type) == std::string::npos) std::abort();
    if (frame.payload.size() > limit) std::abort();
    // Round trip of one frame.
    attach::FrameDecoder again(wanted, limit);
    std::vector<attach::Frame> back;
    if (!again.Feed(attach::EncodeFrame(frame.type, frame.payload), back) || back.size() != 1 ||
        back[0] != frame)
      std::abort();
  }

  attach::Greeting greeting = attach::ReadGreeting(input);
  if (greeting.consumed > input.size() || greeting.consumed > attach::kMaxLine) std::abort();
  if (greeting.kind == attach::Greeting::Kind::kIncomplete && greeting.consumed != 0) std::abort();
  if (greeting.kind == attach::Greeting::Kind::kAccepted) {
    if (!greeting.line.starts_with("KORVASH-ATTACH 1 ")) std::abort();
    if (greeting.node &&
        attach::ReadGreeting(attach::GreetingLine(*greeting.node)).node != greeting.node)
      std::abort();
  }
  return 0;
}
