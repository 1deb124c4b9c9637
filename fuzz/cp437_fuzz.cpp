// UTF-8 to code page 437 and back: every byte produced must come back from
// its character, and the screen form of the bytes must decode to the
// table's characters (the controls as themselves).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/cp437.h"

namespace cp437 = korvash::cp437;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string bytes = cp437::FromUtf8(input);
  if (cp437::FromUtf8(input, '?').size() < bytes.size()) std::abort();

  std::string screen = cp437::ToScreenUtf8(bytes);
  cp437::Utf8Decoder decoder;
  size_t next = 0;
  char32_t got[2];
  for (char c : screen) {
    int n = decoder.Feed(static_cast<uint8_t>(c), got);
    for (int i = 0; i < n; ++i) {
      if (next >= bytes.size()) std::abort();
      uint8_t byte = static_cast<uint8_t>(bytes[next++]);
      char32_t expected = cp437::IsScreenControl(byte) ? byte : cp437::ToUnicode(byte);
      if (got[i] != expected) std::abort();
      if (cp437::FromUnicode(got[i]) != byte) std::abort();
    }
  }
  if (decoder.Finish() || next != bytes.size()) std::abort();
  // The screen form is valid UTF-8 and converts back to the same bytes.
  if (cp437::FromUtf8(screen) != bytes) std::abort();
  // Raw input taken as code page 437 survives the screen form and back.
  if (cp437::FromUtf8(cp437::ToScreenUtf8(input)) != input) std::abort();
  return 0;
}
