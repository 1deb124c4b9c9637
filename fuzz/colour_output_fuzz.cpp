// Emit of arbitrary bytes in every terminal mode: the visible text always
// reaches both screens unchanged, codes never leak as text where they are
// not wanted, and the attribute state stays within the ANSI colours.
//
// The first byte chooses the mode (bits 0-1) and whether the node is
// remote (bit 2); the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/fake_session.h"
#include "term/output.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The text with its colour codes removed (a lone code byte at the end too).
std::string Stripped(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x03') {
      ++i;
      continue;
    }
    plain += text[i];
  }
  return plain;
}

// What a terminal in the host's own mode receives: the codes as raw numbers.
std::string RawCodes(std::string_view text) {
  std::string raw;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x03') {
      raw += text[i];
      continue;
    }
    if (++i == text.size()) break;
    int number = korvash::CodeNumber(static_cast<uint8_t>(text[i]));
    if (number >= 0 && number <= 70) {
      raw += '\x03';
      raw += static_cast<char>(number);
    }
  }
  return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] & 3;
  const bool remote = (data[0] & 4) != 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  korvash::testing::FakeSession fake;
  korvash::Node& s = fake.s;
  korvash::FakePortDriver* port = remote ? &fake.MakeRemote() : nullptr;
  s.GraphicsMode = static_cast<int16_t>(mode);
  korvash::Emit(s, text);
  const std::string screen = fake.TakeScreen();
  const std::string sent = port != nullptr ? port->TakeSent() : "";

  const std::string plain = Stripped(text);
  const bool has_escape = text.find('\x1b') != std::string_view::npos;
  switch (mode) {
    case 0:
      Check(screen == plain);
      Check(sent == (remote ? plain : ""));
      break;
    case 3:
      Check(screen == plain);
      Check(sent == (remote ? RawCodes(text) : ""));
      break;
    default:
      Check(sent == (remote ? screen : ""));
      // The sequences added occupy no column.
      if (!has_escape) Check(korvash::VisibleLength(screen) == korvash::VisibleLength(plain));
      Check(s.screen.CurrentIntensity == 0 || s.screen.CurrentIntensity == 1);
      Check(s.screen.CurrentForeground >= 0 && s.screen.CurrentForeground <= 7);
      Check(s.screen.CurrentBackground >= 0 && s.screen.CurrentBackground <= 7);
      break;
  }
  const int length = korvash::VisibleLength(text);
  Check(length >= 0 && static_cast<size_t>(length) <= text.size());
  return 0;
}
