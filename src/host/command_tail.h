// The command tail the host starts the program with: the node number, and
// the seed of the random generator.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvash {

inline constexpr int kHighestNodeNumber = 64;

// The arguments after the program's name, joined by single blanks.
std::string JoinCommandTail(std::span<const char* const> arguments);

// The node number of a command tail, read as the host's BASIC read a
// number and rounded; nothing readable is node 0.  Empty when it lies
// outside 0..64: the program then ends at once.
std::optional<int16_t> NodeNumberOfTail(std::string_view tail);

// Whether the tail begins with a number (after blanks, a sign or a point may
// come first): it then names the node, whatever else names one.
bool TailGivesNumber(std::string_view tail);

// The random generator's seed: the first four characters of the tail read
// the same way, times 7, plus 7.
uint32_t RandomSeedOfTail(std::string_view tail);

}  // namespace korvash
