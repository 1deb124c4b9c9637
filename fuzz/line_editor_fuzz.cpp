// ReadLine in each mode fed an arbitrary key sequence.  When the keys run
// out the caller goes, so every line must finish; what comes back is a
// well-formed line that fits the mode.
//
// The first byte chooses the mode (bits 0-2), the terminal mode (bits 3-4)
// and a remote node (bit 5, the keys then come from the caller; otherwise
// from the local keyboard, where 0 followed by a byte is an extended key).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/fake_session.h"
#include "term/line_input.h"
#include "term/output.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr std::string_view kModes[] = {"", "8", "X", "W", "1", "64", "W", "60"};

// Every code byte is followed by a code character the editor accepts.
bool CodesAreWellFormed(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\x03') continue;
    if (++i == text.size()) return false;
    char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view mode = kModes[data[0] & 7];
  const bool remote = (data[0] & 0x20) != 0;

  korvash::testing::FakeSession fake;
  korvash::Node& s = fake.s;
  s.GraphicsMode = static_cast<int16_t>((data[0] >> 3) & 3);
  s.TimeAllowed = 60;
  s.NodeLogon = static_cast<int16_t>(fake.clock.Now().MinuteOfDay());
  s.HostConfig.SetInputFieldShown(1);
  s.InputColour =
      "\x03"
      "5";
  s.NormalColour =
      "\x03"
      "9";
  korvash::FakePortDriver* port = remote ? &fake.MakeRemote() : nullptr;
  for (size_t i = 1; i < size; ++i) {
    if (remote) {
      port->incoming.push_back(data[i]);
    } else if (data[i] == 0 && i + 1 < size) {
      fake.console.Press(data[++i]);
    } else {
      fake.console.Type(std::string_view(reinterpret_cast<const char*>(data + i), 1));
    }
  }
  // No more keys: the caller hangs up.
  fake.waiter.on_wait = [&](korvash::Waiter::TimePoint) {
    if (fake.waiter.waits > 100'000) std::abort();  // a wait that never ends
    if (remote) {
      port->carrier = false;
    } else {
      fake.console.gone = true;
    }
    return false;
  };

  std::string text;
  // Two lines, so that a chat line's carried word is picked up.
  for (int line = 0; line < 2 && s.Online; ++line) {
    korvash::ReadLine(s, text, mode);
    Check(CodesAreWellFormed(text));
    const int visible = korvash::VisibleLength(text);
    if (mode == "W") {
      Check(visible <= 78);
    } else if (mode == "8" || mode == "1") {
      Check(visible <= 75);  // the width, or Tab stops up to 75
    } else {
      Check(visible <= 80);
    }
    if (mode != "W") Check(s.screen.WrapCarry.empty());
  }
  return 0;
}
