/*
 * Turns the console settings into a choice of console, working only on the values passed in and
 * opening nothing itself. Text settings are parsed first, and a bad one comes back as an error
 * quoting it. The parsed request is then weighed against facts the caller has gathered: a terminal
 * or descriptor that is also the line, or is not in the foreground, gives no console rather than
 * an error.
 */
#include "platform/console/console_select.h"

#include <string>

namespace korvash {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsLine(const DeviceIdentity& identity, const ConsoleFacts& facts) {
  for (const DeviceIdentity& line : facts.line) {
    if (SameDevice(identity, line)) return true;
  }
  return false;
}

}  // namespace

ErrorOr<ConsoleRequest> ParseConsoleSpec(std::string_view spec) {
  ConsoleRequest request;
  if (spec.empty()) return request;
  if (spec == "tty") {
    request.kind = ConsoleRequest::Kind::kTty;
    return request;
  }
  if (spec == "none") {
    request.kind = ConsoleRequest::Kind::kNone;
    return request;
  }
  // At most nine digits, so the sum below cannot overflow a 32-bit int. "fd:12" gives 1, then 12;
  // "fd:", "fd:1x" and longer numbers fall through to the error.
  if (spec.substr(0, 3) == "fd:" && spec.size() > 3 && spec.size() <= 3 + 9) {
    int fd = 0;
    for (char c : spec.substr(3)) {
      if (c < '0' || c > '9') {
        fd = -1;
        break;
      }
      fd = fd * 10 + (c - '0');
    }
    if (fd >= 0) {
      request.kind = ConsoleRequest::Kind::kFd;
      request.fd = fd;
      return request;
    }
  }
  if (spec.starts_with("socket:") && spec.size() > 7) {
    request.kind = ConsoleRequest::Kind::kSocket;
    request.path = std::string(spec.substr(7));
    return request;
  }
  return Error::Message("KORVASH_CONSOLE must be tty, none, fd:N or socket:PATH, not \"" +
                        std::string(spec) + "\"");
}

ErrorOr<ConsoleCharset> ParseConsoleCharset(std::string_view charset, std::string_view codeset) {
  std::string name = Lower(charset);
  // With no charset given the locale's codeset decides, and any codeset but UTF-8 means cp437.
  if (name.empty()) {
    std::string locale = Lower(codeset);
    return (locale == "utf-8" || locale == "utf8") ? ConsoleCharset::kUtf8 : ConsoleCharset::kCp437;
  }
  if (name == "utf8" || name == "utf-8") return ConsoleCharset::kUtf8;
  if (name == "cp437") return ConsoleCharset::kCp437;
  return Error::Message("KORVASH_CONSOLE_CHARSET must be utf8 or cp437, not \"" +
                        std::string(charset) + "\"");
}

bool SameDevice(const DeviceIdentity& a, const DeviceIdentity& b) {
  // /dev/tty has a device number of its own, so comparing numbers would miss that it and the
  // terminal's own name are one terminal.
  if (a.controlling_terminal && b.controlling_terminal) return true;
  if (a.character_device != b.character_device) return false;
  if (a.character_device) return a.rdev == b.rdev;
  return a.dev == b.dev && a.ino == b.ino;
}

ConsoleKind ChooseConsole(const ConsoleRequest& request, const ConsoleFacts& facts) {
  switch (request.kind) {
    case ConsoleRequest::Kind::kNone:
      return ConsoleKind::kNone;
    case ConsoleRequest::Kind::kSocket:
      return ConsoleKind::kSocket;
    case ConsoleRequest::Kind::kFd:
      if (!facts.fd_foreground || IsLine(facts.fd, facts)) return ConsoleKind::kNone;
      return ConsoleKind::kFd;
    case ConsoleRequest::Kind::kDefault:
    case ConsoleRequest::Kind::kTty:
      // The test for a missing tty must come first, as IsLine dereferences it.
      if (!facts.tty || !facts.tty_foreground || IsLine(*facts.tty, facts)) {
        return ConsoleKind::kNone;
      }
      return ConsoleKind::kTty;
  }
  return ConsoleKind::kNone;
}

}  // namespace korvash
