// Feeds arbitrary KORVASH_LINE values to the parser: it never fails to
// answer, every error names the variable, and what it accepts is whole.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/line/link.h"

using korvash::LineAddress;

// An abort is how a broken rule reaches the fuzzer; a rejected value is a normal outcome and
// returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  auto address = korvash::ParseLineAddress(text);
  if (address.is_error()) {
    // Searching backwards from position 0 can match only at the start, so the message must begin
    // with the name, not just contain it.
    if (address.error().message().rfind("KORVASH_LINE", 0) != 0) std::abort();
    return 0;
  }
  const LineAddress& s = address.value();
  switch (s.kind) {
    case LineAddress::Kind::kTelnetFd:
    case LineAddress::Kind::kFd:
      // Descriptor 0 passes.
      if (s.fd < 0) std::abort();
      break;
    case LineAddress::Kind::kStdio:
      if (text != "stdio") std::abort();
      break;
    case LineAddress::Kind::kTty:
      // Prefix and path must rebuild the input exactly: "tty:/dev/ttyS0" has to give "/dev/ttyS0",
      // with nothing trimmed.
      if (s.path.empty() || text != "tty:" + s.path) std::abort();
      break;
    case LineAddress::Kind::kDoor32:
      if (s.path.empty() || text != "door32:" + s.path) std::abort();
      break;
    case LineAddress::Kind::kTelnetListen:
    case LineAddress::Kind::kListen:
      if (s.host.empty()) std::abort();
      // Looser than the path kinds: the host may stand anywhere in the text.
      if (text.size() < s.host.size() || text.find(s.host) == std::string_view::npos) std::abort();
      break;
  }
  return 0;
}
