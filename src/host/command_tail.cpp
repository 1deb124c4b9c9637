#include "host/command_tail.h"

#include "host/number_text.h"

namespace korvash {

std::string JoinCommandTail(std::span<const char* const> arguments) {
  std::string tail;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail += ' ';
    if (arguments[i] != nullptr) tail += arguments[i];
  }
  return tail;
}

std::optional<int16_t> NodeNumberOfTail(std::string_view tail) {
  int64_t node = ReadWholeNumber(tail);
  if (node < 0 || node > kHighestNodeNumber) return std::nullopt;
  return static_cast<int16_t>(node);
}

bool TailGivesNumber(std::string_view tail) {
  size_t at = tail.find_first_not_of(" \t\n");
  if (at == std::string_view::npos) return false;
  if (tail[at] == '+' || tail[at] == '-') ++at;
  if (at < tail.size() && tail[at] == '.') ++at;
  return at < tail.size() && tail[at] >= '0' && tail[at] <= '9';
}

uint32_t RandomSeedOfTail(std::string_view tail) {
  // Four characters give at most 9999 x 7 + 7, or with an exponent a huge
  // value; the seed is the rounded value's low 32 bits.
  double value = ReadNumber(tail.substr(0, 4)) * 7 + 7;
  return static_cast<uint32_t>(static_cast<uint64_t>(RoundToWhole(value)));
}

}  // namespace korvash
