// KORVASH_LINE values.
#include <climits>
#include <string>

#include "platform/line/link.h"

namespace korvash {

namespace {

// The unknown-line error quotes this list, and the test spells it out again, so a reworded or
// added kind must change in both places.
constexpr std::string_view kKinds =
    "telnet-fd:N, fd:N, stdio, tty:PATH, telnet-listen:HOST:PORT, listen:HOST:PORT or "
    "door32:PATH";

Error Bad(std::string_view text, std::string_view problem) {
  std::string message = "KORVASH_LINE \"";
  message += text;
  message += "\": ";
  message += problem;
  return Error::Message(std::move(message));
}

// A decimal number of digits only, at most `limit`.
bool ParseNumber(std::string_view digits, long limit, long& value) {
  // The length cap bounds the sum before `limit` is looked at: "2147483648" has ten digits, passes
  // the loop and fails only at the final comparison. Leading zeros count towards the ten, and a
  // sign or space fails the digit test.
  if (digits.empty() || digits.size() > 10) return false;
  value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value <= limit;
}

ErrorOr<LineAddress> ParseDescriptor(std::string_view text, std::string_view number,
                                     LineAddress::Kind kind) {
  long fd = 0;
  if (!ParseNumber(number, INT_MAX, fd)) {
    return Bad(text, "\"" + std::string(number) + "\" is not a descriptor number");
  }
  LineAddress address;
  address.kind = kind;
  address.fd = static_cast<int>(fd);
  return address;
}

ErrorOr<LineAddress> ParseListen(std::string_view text, std::string_view where,
                                 LineAddress::Kind kind) {
  std::string_view host;
  std::string_view port;
  // Brackets mark where a host containing colons ends: "[::1]:23" has its "]" at index 4, so the
  // host is "::1", the rest ":23" and the port "23".
  if (!where.empty() && where.front() == '[') {
    size_t close = where.find(']');
    if (close == std::string_view::npos) return Bad(text, "the host's \"[\" has no \"]\"");
    host = where.substr(1, close - 1);
    std::string_view rest = where.substr(close + 1);
    if (rest.empty() || rest.front() != ':') {
      return Bad(text, "the port is missing (HOST:PORT)");
    }
    port = rest.substr(1);
  } else {
    // The last colon separates the port, so an unbracketed "::1:23" still splits into "::1" and
    // "23".
    size_t colon = where.rfind(':');
    if (colon == std::string_view::npos) return Bad(text, "the port is missing (HOST:PORT)");
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
  }
  // Both branches can arrive here with no host, from ":2323" or from "[]:23".
  if (host.empty()) {
    return Bad(text, "the host is missing (0.0.0.0 or :: listens on every address)");
  }
  long number = 0;
  // Port 0 is accepted, and the upper limit keeps the cast to uint16_t below lossless.
  if (!ParseNumber(port, 65535, number)) {
    return Bad(text, "\"" + std::string(port) + "\" is not a port number (0 to 65535)");
  }
  LineAddress address;
  address.kind = kind;
  address.host = std::string(host);
  address.port = static_cast<uint16_t>(number);
  return address;
}

}  // namespace

ErrorOr<LineAddress> ParseLineAddress(std::string_view text) {
  if (text.empty()) return Error::Message("KORVASH_LINE is empty");
  // Only the exact word matches, and a default LineAddress already has the stdio kind. "stdio:"
  // goes on to the unknown-line error.
  if (text == "stdio") return LineAddress{};
  // Splitting at the first colon leaves later ones in `rest`, so "tty:relative:with:colons" keeps
  // its whole path.
  size_t colon = text.find(':');
  std::string_view kind = text.substr(0, colon);
  std::string_view rest =
      colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  if (colon != std::string_view::npos) {
    if (kind == "telnet-fd") return ParseDescriptor(text, rest, LineAddress::Kind::kTelnetFd);
    if (kind == "fd") return ParseDescriptor(text, rest, LineAddress::Kind::kFd);
    if (kind == "tty") {
      if (rest.empty()) return Bad(text, "the device path is missing");
      LineAddress address;
      address.kind = LineAddress::Kind::kTty;
      address.path = std::string(rest);
      return address;
    }
    if (kind == "door32") {
      if (rest.empty()) return Bad(text, "the path of the DOOR32.SYS file is missing");
      LineAddress address;
      address.kind = LineAddress::Kind::kDoor32;
      address.path = std::string(rest);
      return address;
    }
    if (kind == "telnet-listen") return ParseListen(text, rest, LineAddress::Kind::kTelnetListen);
    if (kind == "listen") return ParseListen(text, rest, LineAddress::Kind::kListen);
  } else {
    // A bare kind name gets a hint instead of the full list: "fd" equals "fd:N" up to its colon,
    // so the error suggests "fd:N". Other words fall through to the unknown-line error.
    for (std::string_view form : {"telnet-fd:N", "fd:N", "tty:PATH", "telnet-listen:HOST:PORT",
                                  "listen:HOST:PORT", "door32:PATH"}) {
      if (form.substr(0, form.find(':')) == text) {
        return Bad(text, "incomplete (write it as " + std::string(form) + ")");
      }
    }
  }
  return Bad(text, "unknown line (use " + std::string(kKinds) + ")");
}

}  // namespace korvash
