// `korvash --version` and `korvash --help` of the real program, and a node
// number in front of them, which keeps the command tail as it always was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/host_fixture.h"
#include "harness/temp_dir.h"

namespace korvash::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(CommandLine, VersionAndHelpOnlyAsTheFirstArgument) {
  TempDir dir;
  ToolResult version = RunTool({KORVASH_BINARY, "--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "korvash 2.13\n");
  EXPECT_EQ(version.err, "");

  ToolResult help = RunTool({KORVASH_BINARY, "--help", "3"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("usage: korvash NODE\n"));
  EXPECT_THAT(help.out, HasSubstr("KORVASH_TRANSCRIPT"));
  EXPECT_EQ(help.err, "");

  // Node 99 is out of range: the program ends at once and says nothing,
  // whatever follows the number.
  for (const char* option : {"--help", "--version"}) {
    ToolResult node = RunTool({KORVASH_BINARY, "99", option}, dir.path());
    EXPECT_EQ(node.status, 0);
    EXPECT_EQ(node.out + node.err, "") << option;
  }
}

}  // namespace
}  // namespace korvash::testing
