/*
 * Checks which argument lists ask for information and which are left to be read as a node number.
 * All calls go through one helper that takes a braced list.
 */
#include "startup/program_info.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace korvash {
namespace {

using ::testing::HasSubstr;

// The vector lives until the call returns, and the result is a string of its own, so nothing
// points into the list afterwards.
std::optional<std::string> Ask(std::vector<const char*> arguments) {
  return InformationRequest(arguments);
}

TEST(ProgramInfo, OnlyTheWholeFirstArgumentAsks) {
  EXPECT_EQ(Ask({"--version"}), "korvash 2.13\n");
  EXPECT_EQ(Ask({"--version", "3"}), "korvash 2.13\n");
  auto help = Ask({"--help"});
  ASSERT_TRUE(help);
  EXPECT_THAT(*help, HasSubstr("usage: korvash NODE\n"));
  // The blank after KORVASH_CONSOLE is needed: without it the search would also be satisfied by
  // KORVASH_CONSOLE_CHARSET.
  for (const char* name :
       {"KORVASH_DRIVES", "KORVASH_LINE", "KORVASH_CONSOLE ", "KORVASH_CONSOLE_CHARSET",
        "KORVASH_LINE_CHARSET", "KORVASH_CLOCK_FILE", "KORVASH_MACHINE", "KORVASH_FOSSIL",
        "KORVASH_REBOOT", "KORVASH_TRANSCRIPT", "SHELL"}) {
    EXPECT_THAT(*help, HasSubstr(name));
  }
  // A node number, or anything else, is the command tail as before.
  for (std::vector<const char*> tail : std::vector<std::vector<const char*>>{{},
                                                                             {"3"},
                                                                             {"3", "--help"},
                                                                             {"--Help"},
                                                                             {"--version "},
                                                                             {" --version"},
                                                                             {"-h"},
                                                                             {"--"}}) {
    // {"3", "--help"} shows that a request in second place is ignored.
    EXPECT_FALSE(Ask(tail));
  }
}

}  // namespace
}  // namespace korvash
