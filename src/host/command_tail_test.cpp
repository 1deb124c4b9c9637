/*
 * Checks the joining of arguments and the three readings of a tail: the node number with its
 * rounding and range, the test for a leading number, and the seed taken from the first four
 * characters.
 */
#include "host/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvash {
namespace {

TEST(CommandTail, IsTheArgumentsJoinedBySingleBlanks) {
  std::vector<const char*> none;
  EXPECT_EQ(JoinCommandTail(none), "");
  std::vector<const char*> two = {"  12", "abc"};
  EXPECT_EQ(JoinCommandTail(two), "  12 abc");
  // Empty arguments still get their separators, so blanks remain at both ends.
  std::vector<const char*> empty_ones = {"", "3", ""};
  EXPECT_EQ(JoinCommandTail(empty_ones), " 3 ");
}

TEST(CommandTail, GivesTheNodeNumberOrNothingOutsideZeroTo64) {
  struct Case {
    std::string tail;
    std::optional<int16_t> node;
  } cases[] = {
      {"3", 3},
      {"  12 abc", 12},
      {"", 0},
      {"abc", 0},
      {"x 5", 0},
      {"64", 64},
      {"63.5", 64},
      {"64.5", 64},  // half-way goes to the even neighbour
      {"-0.4", 0},
      {"1e1", 10},
      {"65", std::nullopt},
      {"-1", std::nullopt},
      {"70000", std::nullopt},
      {"1e9", std::nullopt},
      {"64.6", std::nullopt},
      {std::string(400, '9'), std::nullopt},
  };
  // The 400 nines overflow a double and are read as infinity, which rounds to the largest int64_t
  // and so falls outside the range instead of wrapping into it.
  for (const Case& c : cases) {
    EXPECT_EQ(NodeNumberOfTail(c.tail), c.node) << '"' << c.tail << '"';
  }
}

TEST(CommandTail, GivesANumberOrNot) {
  for (const char* tail : {"3", "  12 abc", "-1", "+2", ".5", "-.5", "0"}) {
    EXPECT_TRUE(TailGivesNumber(tail)) << '"' << tail << '"';
  }
  // "abc" reads as node 0 just as "0" does; this test is what tells them apart.
  for (const char* tail : {"", "   ", "abc", "x 5", "-", ".", "-x1", "e5"}) {
    EXPECT_FALSE(TailGivesNumber(tail)) << '"' << tail << '"';
  }
}

TEST(CommandTail, SeedsTheGeneratorFromItsFirstFourCharacters) {
  EXPECT_EQ(RandomSeedOfTail("3"), 28u);
  EXPECT_EQ(RandomSeedOfTail(""), 7u);
  EXPECT_EQ(RandomSeedOfTail("12345"), 1234u * 7 + 7);
  EXPECT_EQ(RandomSeedOfTail("  12"), 12u * 7 + 7);
  EXPECT_EQ(RandomSeedOfTail("-1"), 0u);
  // -2 * 7 + 7 is -7, of which the seed keeps the low 32 bits.
  EXPECT_EQ(RandomSeedOfTail("-2"), static_cast<uint32_t>(-7));
}

}  // namespace
}  // namespace korvash
