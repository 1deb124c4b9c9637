// The caller's charset: UTF-8 typed by a caller, read by read, into code
// page 437, and the telnet server asking for the terminal type that decides
// it.  The first byte picks how the input is split.  Split anywhere, the
// typed text must give what it gives whole, no read may give more bytes
// than it held, and the screen form of the result must read back to it;
// the telnet data, answers and terminal type must not depend on the split,
// and the terminal type is never longer than its limit.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cp437.h"
#include "platform/line/line_charset.h"
#include "platform/line/link_telnet.h"

namespace cp437 = korvash::cp437;
using korvash::TelnetCodec;

namespace {

struct Telnet {
  std::vector<uint8_t> data, replies;
  TelnetCodec::TerminalTypeState state;
  std::string type;
};

Telnet RunTelnet(std::span<const uint8_t> input, size_t chunk) {
  TelnetCodec codec(TelnetCodec::Enter::kOneCr, TelnetCodec::TerminalTypeQuery::kAsk);
  Telnet out;
  codec.Start(out.replies);
  for (size_t at = 0; at < input.size(); at += chunk) {
    codec.Receive(input.subspan(at, std::min(chunk, input.size() - at)), out.data, out.replies);
  }
  out.state = codec.terminal_type_state();
  out.type = codec.terminal_type();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + bytes[0] % 7;
  std::span<const uint8_t> input(bytes + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());

  const std::string whole = cp437::FromUtf8(text);
  cp437::Utf8Reader reader;
  std::string split;
  for (size_t at = 0; at < text.size(); at += chunk) {
    const size_t before = split.size();
    const std::string_view piece = text.substr(at, chunk);
    reader.Feed(piece, split);
    if (split.size() - before > piece.size()) std::abort();
  }
  reader.Finish(split);
  if (split != whole) std::abort();
  if (cp437::FromUtf8(cp437::ToScreenUtf8(whole)) != whole) std::abort();

  const Telnet at_once = RunTelnet(input, input.size() + 1);
  const Telnet in_pieces = RunTelnet(input, chunk);
  if (at_once.data != in_pieces.data || at_once.replies != in_pieces.replies ||
      at_once.state != in_pieces.state || at_once.type != in_pieces.type) {
    std::abort();
  }
  if (at_once.type.size() > TelnetCodec::kTerminalTypeLimit) std::abort();
  if (at_once.state != TelnetCodec::TerminalTypeState::kKnown && !at_once.type.empty()) {
    std::abort();
  }
  (void)korvash::TerminalTypeIsUtf8(at_once.type);
  return 0;
}
