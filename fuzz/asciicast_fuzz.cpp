// The transcript's event lines: any bytes the caller is sent come back
// exactly from their event, the event is one line of valid UTF-8, and
// reading arbitrary text as an event never fails badly.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/cp437.h"
#include "platform/line/asciicast.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string line = korvash::AsciicastOutputEvent(static_cast<double>(size) / 8, input);
  if (line.find('\n') != line.size() - 1) std::abort();
  if (korvash::cp437::FromUtf8(line, 0).size() != korvash::cp437::FromUtf8(line).size()) {
    std::abort();  // a broken UTF-8 sequence
  }
  auto event = korvash::ParseAsciicastEvent(line);
  if (!event || event->type != "o" || event->text != input) std::abort();

  // The input itself as a line someone wrote: a reading, or none.
  if (auto read = korvash::ParseAsciicastEvent(input)) {
    const std::string again = korvash::AsciicastOutputEvent(0, read->text);
    auto reread = korvash::ParseAsciicastEvent(again);
    if (!reread || reread->text != read->text) std::abort();
  }
  return 0;
}
