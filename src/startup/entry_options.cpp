/*
 * Turns start-up text into plain values without opening anything. The joined command tail feeds
 * two readers, one for the node number and one for the random seed, while the line setting goes
 * through ParseLineSpec to become a LineSpec or an error that quotes the input. The last two
 * functions answer questions about a LineSpec from its kind. The functions share no state. Digits
 * in a line setting are read strictly by ReadDigits; the tail goes through the ReadNumber family
 * instead.
 */
#include "startup/entry_options.h"

#include "startup/number_text.h"

namespace korvash {

namespace {

constexpr std::string_view kLineForms =
    "fd:N, telnet-fd:N, stdio, tty:PATH, listen:HOST:PORT or telnet-listen:HOST:PORT";

Error LineError(std::string_view text, std::string_view problem) {
  return Error::Message("KORVASH_LINE \"" + std::string(text) + "\": " + std::string(problem) +
                        " (the forms are " + std::string(kLineForms) + ")");
}

// Decimal digits only, no sign, within `highest`.
std::optional<int64_t> ReadDigits(std::string_view text, int64_t highest) {
  // Without this test the loop would not run and "fd:" would pass as descriptor 0.
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the value is still small when it is next multiplied and cannot
    // overflow with the limits used here. With 65535, "99999" passes at 9999 and stops at the
    // fifth digit.
    if (value > highest) return std::nullopt;
  }
  return value;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string JoinCommandTail(std::span<const char* const> arguments) {
  std::string tail;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail += ' ';
    // A null argument adds no text but keeps its blank: "3", null, "x" gives "3", two blanks and
    // "x".
    if (arguments[i] != nullptr) tail += arguments[i];
  }
  return tail;
}

std::optional<int16_t> NodeNumberOfTail(std::string_view tail) {
  int64_t node = ReadWholeNumber(tail);
  // The range is tested before narrowing, since 65537 cast to int16_t would become node 1.
  if (node < 0 || node > kHighestNodeNumber) return std::nullopt;
  return static_cast<int16_t>(node);
}

uint32_t RandomSeedOfTail(std::string_view tail) {
  double value = ReadNumber(tail.substr(0, 4)) * 7 + 7;
  // Four characters give at most 9999 x 7 + 7 or an exponent's huge value;
  // the seed takes the rounded value's low 32 bits.
  return static_cast<uint32_t>(static_cast<uint64_t>(RoundToWhole(value)));
}

ErrorOr<LineSpec> ParseLineSpec(std::string_view text) {
  LineSpec line;
  auto descriptor = [&](std::string_view prefix, LineSpec::Kind kind) -> ErrorOr<LineSpec> {
    auto fd = ReadDigits(text.substr(prefix.size()), 1 << 30);
    if (!fd) return LineError(text, "the descriptor is not a number");
    line.kind = kind;
    line.fd = static_cast<int>(*fd);
    return line;
  };
  auto listen = [&](std::string_view prefix, LineSpec::Kind kind) -> ErrorOr<LineSpec> {
    std::string_view rest = text.substr(prefix.size());
    // The last colon splits off the port because a v6 host has colons of its own: "[::1]:23" gives
    // host "::1" and port 23.
    size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return LineError(text, "HOST:PORT is missing");
    std::string_view host = rest.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
      return LineError(text, "an IPv6 address is written in brackets");
    }
    // Tested after the brackets are removed, so both ":23" and "[]:23" end here.
    if (host.empty()) return LineError(text, "the host is missing");
    auto port = ReadDigits(rest.substr(colon + 1), 65535);
    if (!port) return LineError(text, "the port is not a number from 0 to 65535");
    line.kind = kind;
    line.host = std::string(host);
    line.port = static_cast<uint16_t>(*port);
    return line;
  };

  if (text == "stdio") {
    line.kind = LineSpec::Kind::kStdio;
    return line;
  }
  if (StartsWith(text, "fd:")) return descriptor("fd:", LineSpec::Kind::kFd);
  if (StartsWith(text, "telnet-fd:")) return descriptor("telnet-fd:", LineSpec::Kind::kTelnetFd);
  if (StartsWith(text, "tty:")) {
    if (text.size() == 4) return LineError(text, "the device is missing");
    line.kind = LineSpec::Kind::kTty;
    line.device = std::string(text.substr(4));
    return line;
  }
  if (StartsWith(text, "listen:")) return listen("listen:", LineSpec::Kind::kListen);
  if (StartsWith(text, "telnet-listen:")) {
    return listen("telnet-listen:", LineSpec::Kind::kTelnetListen);
  }
  return LineError(text, "not a kind of line");
}

std::vector<int> LineDescriptors(const LineSpec& line) {
  switch (line.kind) {
    case LineSpec::Kind::kFd:
    case LineSpec::Kind::kTelnetFd:
      return {line.fd};
    case LineSpec::Kind::kStdio:
      return {0, 1};
    default:
      return {};
  }
}

std::string_view LineKindName(LineSpec::Kind kind) {
  switch (kind) {
    case LineSpec::Kind::kFd:
      return "fd";
    case LineSpec::Kind::kTelnetFd:
      return "telnet-fd";
    case LineSpec::Kind::kStdio:
      return "stdio";
    case LineSpec::Kind::kTty:
      return "tty";
    case LineSpec::Kind::kListen:
      return "listen";
    case LineSpec::Kind::kTelnetListen:
      return "telnet-listen";
  }
  // Reached only by a value outside the enumeration, as each named kind returns above.
  return "?";
}

}  // namespace korvash
