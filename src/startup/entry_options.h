// What the program is started with: the command tail the host gives it and
// the caller's line that KORVASH_LINE names.  Pure readings of text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace korvash {

inline constexpr int kHighestNodeNumber = 64;

// The arguments after the program's name, joined by single blanks.
std::string JoinCommandTail(std::span<const char* const> arguments);

// The node number of a command tail, read as the host's BASIC read a
// number and rounded; nothing readable is node 0.  Empty when it lies
// outside 0..64: the program then ends at once.
std::optional<int16_t> NodeNumberOfTail(std::string_view tail);

// The random generator's seed: the first four characters of the tail read
// the same way, times 7, plus 7.
uint32_t RandomSeedOfTail(std::string_view tail);

// A KORVASH_LINE value.
struct LineSpec {
  enum class Kind { kFd, kTelnetFd, kStdio, kTty, kListen, kTelnetListen };
  Kind kind = Kind::kStdio;
  int fd = -1;         // kFd, kTelnetFd
  std::string device;  // kTty: the device's path
  std::string host;    // the listens: the address to bind
  uint16_t port = 0;   // the listens: 0 lets the system choose
  bool operator==(const LineSpec&) const = default;
};

// "fd:N", "telnet-fd:N", "stdio", "tty:PATH", "listen:HOST:PORT" or
// "telnet-listen:HOST:PORT" (HOST may be "[v6 address]").  The error says
// what is wrong and lists the forms.
ErrorOr<LineSpec> ParseLineSpec(std::string_view text);

// The descriptors of this process that the line occupies (the console must
// not take them): N for the fd kinds, 0 and 1 for stdio, none otherwise.
std::vector<int> LineDescriptors(const LineSpec& line);

// The kind of line as the operator writes it ("telnet-fd").
std::string_view LineKindName(LineSpec::Kind kind);

}  // namespace korvash
