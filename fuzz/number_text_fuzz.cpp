// The BASIC-style number reader over arbitrary text: leading blanks never
// change the value, text after the number never matters once it cannot
// continue it, and rounding stays within one of the value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  double value = korvash::ReadNumber(text);
  if (std::isnan(value)) std::abort();
  double padded = korvash::ReadNumber("  " + std::string(text));
  if (!(padded == value)) std::abort();
  double followed = korvash::ReadNumber(std::string(text) + "\x01 junk");
  if (!(followed == value)) std::abort();
  int64_t whole = korvash::RoundToWhole(value);
  if (std::isfinite(value) && std::fabs(value) < 1e15 &&
      std::fabs(static_cast<double>(whole) - value) > 0.5) {
    std::abort();
  }
  if (size > 0) {
    std::string code = korvash::ColourCodeText(data[0]);
    if (code.size() != 2 || code[0] != '\x03') std::abort();
  }
  return 0;
}
