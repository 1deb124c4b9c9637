// WHO over an arbitrary control.dat on a plain terminal: whatever the
// records hold, the listing is the empty line, the header, the rule, one
// line per record in use (and only for records the file holds whole, up to
// NodeCount + 1), and the rule; no byte that a terminal would act on (NUL,
// bell, backspace, tab, escape, a lone CR or LF) comes out of a record.
//
// The first byte is NodeCount (0..63), the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/fake_session.h"
#include "host/records.h"
#include "sysinfo/who.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int node_count = data[0] & 63;
  std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);

  korvash::testing::FakeSession fake;
  fake.disk.AddDirectory("/host/CTL");
  fake.WriteFile("CTL/control.dat", file);
  korvash::Node& s = fake.s;
  s.ControlDir = "C:\\CTL\\";
  s.HostConfig = korvash::HostConfig::New();
  s.HostConfig.SetNodeCount(static_cast<int16_t>(node_count));
  s.HostConfig.SetIdleLimit(300);
  s.NodeLogon = 10 * 60 - 5;
  s.TimeAllowed = 60;
  s.GraphicsMode = 0;
  s.PageLength = 0;

  // The records in use, as the file held them before the listing (the
  // missing ones it adds are unused).
  size_t whole = file.size() / korvash::NodeRecord::kSize;
  size_t listed = 0;
  for (size_t n = 0; n < whole && n < static_cast<size_t>(node_count) + 1; ++n) {
    const uint8_t* at = data + 1 + n * korvash::NodeRecord::kSize;
    if (korvash::record_bytes::LoadI32(at) >= 0) ++listed;
  }

  korvash::WhoListing(s);
  const std::string screen = fake.TakeScreen();

  size_t lines = 0;
  for (size_t i = 0; i < screen.size(); ++i) {
    const char c = screen[i];
    Check(c != '\0' && c != '\x07' && c != '\x08' && c != '\x09' && c != '\x1b');
    if (c == '\r') {
      Check(i + 1 < screen.size() && screen[i + 1] == '\n');
      ++lines;
      ++i;
    } else {
      Check(c != '\n');
    }
  }
  Check(screen.size() >= 2 && screen.substr(screen.size() - 2) == "\r\n");
  Check(lines == 4 + listed);
  return 0;
}
