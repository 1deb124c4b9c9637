/*
 * Checks the console choice in two halves: the strings a user may give are parsed into a request
 * or a charset, and hand-built facts are then run through the rules that pick a console. Two small
 * builders make the device identities, one for terminals and one for everything else. The choice
 * tests rest on the identity comparison, which the last test covers on its own.
 */
#include "platform/console/console_select.h"

#include <gtest/gtest.h>

namespace korvash {
namespace {

TEST(ConsoleSpec, ReadsTtyNoneDescriptorsAndSockets) {
  EXPECT_EQ(ParseConsoleSpec("").value().kind, ConsoleRequest::Kind::kDefault);
  EXPECT_EQ(ParseConsoleSpec("tty").value().kind, ConsoleRequest::Kind::kTty);
  EXPECT_EQ(ParseConsoleSpec("none").value().kind, ConsoleRequest::Kind::kNone);
  auto fd = ParseConsoleSpec("fd:17");
  // Stops the test here if parsing failed, so that value() is only taken from a good result.
  ASSERT_FALSE(fd.is_error());
  EXPECT_EQ(fd.value().kind, ConsoleRequest::Kind::kFd);
  EXPECT_EQ(fd.value().fd, 17);
  auto socket = ParseConsoleSpec("socket:/run/korvash");
  ASSERT_FALSE(socket.is_error());
  EXPECT_EQ(socket.value().kind, ConsoleRequest::Kind::kSocket);
  EXPECT_EQ(socket.value().path, "/run/korvash");
  // Near misses: wrong case, a missing or negative number, trailing text, a number too large for a
  // 32-bit int, a leading space, and a socket without a path. The message must quote the whole
  // spec as given, not just the part that failed.
  for (const char* bad :
       {"TTY", "fd:", "fd:-1", "fd:1x", "fd:99999999999", "file", " tty", "socket:", "socket"}) {
    auto parsed = ParseConsoleSpec(bad);
    ASSERT_TRUE(parsed.is_error()) << bad;
    EXPECT_EQ(
        parsed.error().message(),
        std::string("KORVASH_CONSOLE must be tty, none, fd:N or socket:PATH, not \"") + bad + "\"");
  }
}

TEST(ConsoleCharsetName, ExplicitOrFromTheLocale) {
  // An explicit name wins over the locale, in both directions: utf8 under an ASCII locale, and
  // cp437 under a UTF-8 one. The codeset counts only when the name is empty, and there "utf8" is
  // as good as "UTF-8".
  EXPECT_EQ(ParseConsoleCharset("utf8", "ANSI_X3.4-1968").value(), ConsoleCharset::kUtf8);
  EXPECT_EQ(ParseConsoleCharset("UTF-8", "").value(), ConsoleCharset::kUtf8);
  EXPECT_EQ(ParseConsoleCharset("cp437", "UTF-8").value(), ConsoleCharset::kCp437);
  EXPECT_EQ(ParseConsoleCharset("", "UTF-8").value(), ConsoleCharset::kUtf8);
  EXPECT_EQ(ParseConsoleCharset("", "utf8").value(), ConsoleCharset::kUtf8);
  EXPECT_EQ(ParseConsoleCharset("", "ISO-8859-1").value(), ConsoleCharset::kCp437);
  EXPECT_EQ(ParseConsoleCharset("", "ANSI_X3.4-1968").value(), ConsoleCharset::kCp437);
  auto bad = ParseConsoleCharset("latin1", "UTF-8");
  ASSERT_TRUE(bad.is_error());
  EXPECT_EQ(bad.error().message(), "KORVASH_CONSOLE_CHARSET must be utf8 or cp437, not \"latin1\"");
}

// Two results with the same rdev also agree in dev and ino, so they can differ only in the
// controlling flag.
DeviceIdentity Terminal(dev_t rdev, bool controlling) {
  DeviceIdentity identity;
  identity.character_device = true;
  identity.rdev = rdev;
  identity.dev = 5;  // where the device node lives: not what counts
  identity.ino = rdev * 7;
  identity.controlling_terminal = controlling;
  return identity;
}

// Leaves character_device false and rdev 0, so only the inode tells two of these apart.
DeviceIdentity Socket(ino_t ino) {
  DeviceIdentity identity;
  identity.dev = 9;
  identity.ino = ino;
  return identity;
}

TEST(ConsoleChoice, FallsBackToNoneWhenTheTerminalCannotBeUsed) {
  const ConsoleRequest kDefault{};
  const ConsoleRequest kTty{ConsoleRequest::Kind::kTty, -1, {}};
  const ConsoleRequest kNone{ConsoleRequest::Kind::kNone, -1, {}};
  // What descriptor 7 is comes from the `fd` fact of each case, not from the number.
  const ConsoleRequest kFd{ConsoleRequest::Kind::kFd, 7, {}};
  const DeviceIdentity kOurTty = Terminal(0x8803, true);

  // The facts are listed in member order: tty, tty_foreground, fd, fd_foreground, line. In the
  // /dev/tty line case the rdevs differ (0x8803 and 0x0500), so only the controlling flag on both
  // sides reveals the same terminal and gives kNone.
  struct {
    const char* what;
    ConsoleRequest request;
    ConsoleFacts facts;
    ConsoleKind expected;
  } cases[] = {
      {"terminal in the foreground", kDefault, {kOurTty, true, {}, true, {}}, ConsoleKind::kTty},
      {"tty asked for", kTty, {kOurTty, true, {}, true, {Socket(4)}}, ConsoleKind::kTty},
      {"no /dev/tty", kDefault, {std::nullopt, false, {}, true, {}}, ConsoleKind::kNone},
      {"tty asked for, no /dev/tty", kTty, {std::nullopt, false, {}, true, {}}, ConsoleKind::kNone},
      {"in the background", kDefault, {kOurTty, false, {}, true, {}}, ConsoleKind::kNone},
      {"stdio line on the terminal (found as controlling)",
       kDefault,
       {kOurTty, true, {}, true, {Terminal(0x8803, true), Terminal(0x8803, true)}},
       ConsoleKind::kNone},
      {"tty: line is the terminal's device",
       kDefault,
       {kOurTty, true, {}, true, {Terminal(0x8803, false)}},
       ConsoleKind::kNone},
      {"tty: line is /dev/tty itself",
       kDefault,
       {kOurTty, true, {}, true, {Terminal(0x0500, true)}},
       ConsoleKind::kNone},
      {"line on another terminal",
       kDefault,
       {kOurTty, true, {}, true, {Terminal(0x8804, false)}},
       ConsoleKind::kTty},
      {"none asked for", kNone, {kOurTty, true, {}, true, {}}, ConsoleKind::kNone},
      {"fd:N", kFd, {std::nullopt, false, Socket(11), true, {Socket(12)}}, ConsoleKind::kFd},
      {"fd:N is the line",
       kFd,
       {std::nullopt, false, Socket(12), true, {Socket(12)}},
       ConsoleKind::kNone},
      {"fd:N is our terminal, in the background",
       kFd,
       {std::nullopt, false, kOurTty, false, {}},
       ConsoleKind::kNone},
  };
  for (const auto& c : cases) {
    // The label names the failing case, and the cases after it still run.
    EXPECT_EQ(ChooseConsole(c.request, c.facts), c.expected) << c.what;
  }
}

TEST(ConsoleChoice, SameDeviceComparesTerminalsByDeviceAndOthersByInode) {
  EXPECT_TRUE(SameDevice(Terminal(1, false), Terminal(1, false)));
  EXPECT_FALSE(SameDevice(Terminal(1, false), Terminal(2, false)));
  // Both are the controlling terminal, and a program has only one, so the differing rdevs don't
  // matter.
  EXPECT_TRUE(SameDevice(Terminal(1, true), Terminal(2, true)));
  EXPECT_TRUE(SameDevice(Socket(3), Socket(3)));
  EXPECT_FALSE(SameDevice(Socket(3), Socket(4)));
  // Inode numbers are unique only within one filesystem, so dev must match as well.
  DeviceIdentity other_filesystem = Socket(3);
  other_filesystem.dev = 10;
  EXPECT_FALSE(SameDevice(Socket(3), other_filesystem));
  // The 3 is an rdev on one side and an inode on the other; the two must not be matched with each
  // other.
  EXPECT_FALSE(SameDevice(Terminal(3, false), Socket(3)));
}

}  // namespace
}  // namespace korvash
