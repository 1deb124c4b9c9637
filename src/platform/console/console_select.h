// Which console the program gets: the reading of KORVASH_CONSOLE and
// KORVASH_CONSOLE_CHARSET, and the choice between the terminal, a given
// descriptor and none, made over facts that the POSIX side gathers (so
// that the rules are tested without terminals).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/console/console.h"

namespace korvash {

struct ConsoleRequest {
  enum class Kind { kDefault, kTty, kNone, kFd, kSocket };
  Kind kind = Kind::kDefault;
  int fd = -1;       // for kFd
  std::string path;  // for kSocket
};

// "" (the default), "tty", "none", "fd:N" or "socket:PATH".
ErrorOr<ConsoleRequest> ParseConsoleSpec(std::string_view spec);

// "utf8" (or "utf-8") or "cp437", in any case; empty takes utf8 when the
// locale's character set `codeset` is UTF-8, else cp437.
ErrorOr<ConsoleCharset> ParseConsoleCharset(std::string_view charset, std::string_view codeset);

// What a descriptor or device is, for telling whether two are the same.
struct DeviceIdentity {
  bool controlling_terminal = false;  // the program's controlling terminal
  bool character_device = false;
  dev_t dev = 0;
  ino_t ino = 0;
  dev_t rdev = 0;  // for a terminal, the real device (also behind /dev/tty)
};
bool SameDevice(const DeviceIdentity& a, const DeviceIdentity& b);

struct ConsoleFacts {
  // The controlling terminal, when /dev/tty could be opened.
  std::optional<DeviceIdentity> tty;
  // Whether the program is in the terminal's foreground process group.
  bool tty_foreground = false;
  // For fd:N: what descriptor N is (it must be open).
  DeviceIdentity fd;
  // For fd:N: false when N is the controlling terminal and the program is
  // not in its foreground process group.
  bool fd_foreground = true;
  // The caller's line: its descriptors and its tty: device.
  std::vector<DeviceIdentity> line;
};

enum class ConsoleKind { kTty, kFd, kNone, kSocket };

// The console to open: the one asked for, or none when it cannot be used
// (no terminal, the caller's line itself, or a terminal that belongs to
// another process group's job).
ConsoleKind ChooseConsole(const ConsoleRequest& request, const ConsoleFacts& facts);

}  // namespace korvash
