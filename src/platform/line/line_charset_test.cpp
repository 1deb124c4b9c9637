#include "platform/line/line_charset.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/link_fake.h"

namespace korvash {
namespace {

using std::chrono::milliseconds;

TEST(LineCharset, SettingValues) {
  EXPECT_EQ(ParseLineCharset("").value(), LineCharset::kCp437);
  EXPECT_EQ(ParseLineCharset("cp437").value(), LineCharset::kCp437);
  EXPECT_EQ(ParseLineCharset("UTF-8").value(), LineCharset::kUtf8);
  EXPECT_EQ(ParseLineCharset("utf8").value(), LineCharset::kUtf8);
  EXPECT_EQ(ParseLineCharset("Auto").value(), LineCharset::kAuto);
  auto bad = ParseLineCharset("latin1");
  ASSERT_TRUE(bad.is_error());
  EXPECT_EQ(bad.error().message(),
            "KORVASH_LINE_CHARSET must be cp437, utf8 or auto, not \"latin1\"");
}

TEST(LineCharset, TerminalTypesThatShowUtf8) {
  for (const char* name :
       {"XTERM-256COLOR", "xterm", "xterm-kitty", "rxvt-unicode-256color", "screen.xterm-256color",
        "tmux-256color", "LINUX", "alacritty", "st-256color", "vt100-utf8"}) {
    EXPECT_TRUE(TerminalTypeIsUtf8(name)) << name;
  }
  for (const char* name : {"", "ANSI", "ansi-bbs", "syncterm", "PCANSI", "VT100", "vt102", "dumb",
                           "unknown", "sterm"}) {
    EXPECT_FALSE(TerminalTypeIsUtf8(name)) << name;
  }
}

TEST(LineCharsetLink, Cp437IsTheLineItself) {
  auto fake = std::make_unique<FakeLink>();
  Link* inner = fake.get();
  EXPECT_EQ(WithLineCharset(std::move(fake), LineCharset::kCp437).get(), inner);
}

// A UTF-8 caller: the boxes and glyphs go out as their characters, controls
// and escape sequences as they are; typed UTF-8, split across reads, comes
// in as code page 437.
TEST(LineCharsetLink, Utf8SendsCharactersAndReadsTypedUtf8) {
  auto owned = std::make_unique<FakeLink>();
  FakeLink& fake = *owned;
  auto link = WithLineCharset(std::move(owned), LineCharset::kUtf8);
  ASSERT_FALSE(link->Open().is_error());

  link->Send(std::string_view("\x1b[1;44m\xDA\xC4\xBF\x1b[0m\r\n\x01\x07\x7F\xFF"));
  EXPECT_EQ(fake.sent, "\x1b[1;44m\u250C\u2500\u2510\x1b[0m\r\n\u263A\x07\u2302\u00A0");
  EXPECT_EQ(link->SendRoom(milliseconds(0)), kLinkSendCapacity / 3);

  uint8_t buffer[8];
  fake.Type("J\xC3");  // "Jé" with its last byte still to come
  ASSERT_EQ(link->Receive(buffer), 1u);
  EXPECT_EQ(buffer[0], 'J');
  fake.Type("\xA9\xE2\x82\xAC\x03\r");  // é, a euro sign (no code page 437 form), Ctrl-C, Enter
  ASSERT_EQ(link->Receive(buffer), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "\x82\x03\r");
  fake.Type("\xE9x");  // a byte that is no UTF-8: dropped
  ASSERT_EQ(link->Receive(buffer), 1u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(link->Receive(buffer), 0u);

  // A download's bytes are the line's own.
  (void)link->Lend();
  EXPECT_EQ(fake.lends, 1);
}

// auto: the terminal type the caller reports decides; what the caller typed
// while the answer was awaited is kept and converted as the answer says.
TEST(LineCharsetLink, AutoWaitsForTheTerminalType) {
  struct Case {
    const char* reported;  // nullptr: no answer ever comes
    bool utf8;
  } cases[] = {{"XTERM-256COLOR", true}, {"ANSI", false}, {"", false}, {nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported ? c.reported : "(no answer)");
    auto owned = std::make_unique<FakeLink>();
    FakeLink& fake = *owned;
    fake.terminal_type = std::nullopt;
    int waits = 0;
    fake.on_input_wait = [&] {
      if (++waits == 1) fake.Type("\xC3\xA9");
      if (waits == 2 && c.reported) fake.terminal_type = c.reported;
    };
    auto link = WithLineCharset(std::move(owned), LineCharset::kAuto, milliseconds(100));
    ASSERT_FALSE(link->Open().is_error());
    EXPECT_GE(fake.flushes, 1);  // the question went out before the wait
    if (!c.reported) {
      EXPECT_GE(waits, 2);
    }

    uint8_t buffer[8];
    const size_t got = link->Receive(buffer);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), c.utf8 ? "\x82" : "\xC3\xA9");
    link->Send(std::string_view("\xB3"));
    EXPECT_EQ(fake.sent, c.utf8 ? "\u2502" : "\xB3");
  }
}

TEST(LineCharsetLink, WipeReceivedReachesTheLine) {
  struct Wiping : FakeLink {
    void WipeReceived() override { ++wipes; }
    int wipes = 0;
  };
  auto wiping = std::make_unique<Wiping>();
  Wiping& fake = *wiping;
  auto link = WithLineCharset(std::move(wiping), LineCharset::kUtf8);
  link->WipeReceived();
  EXPECT_EQ(fake.wipes, 1);
}

}  // namespace
}  // namespace korvash
