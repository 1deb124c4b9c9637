// Feeds arbitrary bytes from a caller to the telnet state machine.  The
// first byte picks the Enter mode and how the input is split: the data and
// the answers must not depend on the split, the data can never be longer
// than the input, and every answer is a whole negotiation (IAC, a command,
// an option).
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/line/link_telnet.h"

using korvash::TelnetCodec;

namespace {

void Run(TelnetCodec::Enter enter, std::span<const uint8_t> input, size_t chunk,
         std::vector<uint8_t>& data, std::vector<uint8_t>& replies) {
  TelnetCodec codec(enter);
  std::vector<uint8_t> offers;
  codec.Start(offers);
  for (size_t at = 0; at < input.size(); at += chunk) {
    codec.Receive(input.subspan(at, std::min(chunk, input.size() - at)), data, replies);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  auto enter = (bytes[0] & 1) ? TelnetCodec::Enter::kNvt : TelnetCodec::Enter::kOneCr;
  size_t chunk = 1 + (bytes[0] >> 1) % 9;
  std::span<const uint8_t> input(bytes + 1, size - 1);

  std::vector<uint8_t> whole_data, whole_replies;
  Run(enter, input, input.size() + 1, whole_data, whole_replies);
  std::vector<uint8_t> split_data, split_replies;
  Run(enter, input, chunk, split_data, split_replies);

  if (whole_data != split_data || whole_replies != split_replies) std::abort();
  if (whole_data.size() > input.size()) std::abort();
  if (whole_replies.size() % 3 != 0) std::abort();
  for (size_t i = 0; i < whole_replies.size(); i += 3) {
    if (whole_replies[i] != 255 || whole_replies[i + 1] < 251 || whole_replies[i + 1] > 254) {
      std::abort();
    }
  }
  // Framing and receiving undo each other for data without line ends (a
  // bare LF is an Enter for the program's keys).
  std::vector<uint8_t> plain;
  for (uint8_t b : input) {
    if (b != '\r' && (b != '\n' || enter == TelnetCodec::Enter::kNvt)) plain.push_back(b);
  }
  std::vector<uint8_t> framed;
  TelnetCodec::Frame(plain, framed);
  TelnetCodec back(enter);
  std::vector<uint8_t> again, ignored;
  back.Receive(framed, again, ignored);
  if (again != plain || !ignored.empty()) std::abort();
  return 0;
}
