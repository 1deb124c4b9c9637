/*
 * Checks the command line parser through its public functions, with tables of word lists. Accepted
 * lines are compared by request, path and watch flag, while refused ones need only return an
 * Error, so the wording of messages can change freely.
 */
#include "attach_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvash::attach {
namespace {

// The vector lives until the call returns, which is as long as the span needs it.
ErrorOr<AttachOptions> Parse(std::vector<const char*> words) {
  return ParseAttachArguments(std::span<const char* const>(words.data(), words.size()));
}

TEST(AttachOptions, ANodeNumberOrAPath) {
  struct Case {
    std::vector<const char*> words;
    std::string path;
    bool watch;
  };
  // The flag may stand on either side of the target, and after "--" it becomes a path itself.
  const std::vector<Case> cases = {
      {{"1"}, "/run/korvash/node1.sock", false},
      {{"--watch", "12"}, "/run/korvash/node12.sock", true},
      {{"0", "--watch"}, "/run/korvash/node0.sock", true},
      {{"/tmp/n.sock"}, "/tmp/n.sock", false},
      {{"./3"}, "./3", false},
      {{"--", "--watch"}, "--watch", false},
  };
  for (const Case& c : cases) {
    auto parsed = Parse(c.words);
    // Stops the test here on an error, before value() is asked for.
    ASSERT_FALSE(parsed.is_error()) << c.words[0];
    EXPECT_EQ(parsed.value().request, AttachOptions::Request::kAttach);
    EXPECT_EQ(parsed.value().socket_path, c.path);
    EXPECT_EQ(parsed.value().watch, c.watch);
  }
}

TEST(AttachOptions, HelpVersionAndUsageErrors) {
  EXPECT_EQ(Parse({"--help"}).value().request, AttachOptions::Request::kHelp);
  EXPECT_EQ(Parse({"--version", "1"}).value().request, AttachOptions::Request::kVersion);
  EXPECT_EQ(VersionText(), "korvash-attach 2.13\n");
  // 65 is the first number past the last node, and the empty word is a target that names nothing.
  for (std::vector<const char*> bad : std::vector<std::vector<const char*>>{
           {}, {"--watch"}, {"65"}, {"1", "2"}, {"--keyboard", "1"}, {""}}) {
    // The empty list has no first word to print.
    EXPECT_TRUE(Parse(bad).is_error()) << (bad.empty() ? "(nothing)" : bad[0]);
  }
  EXPECT_NE(UsageText().find("Ctrl-]"), std::string::npos);
}

}  // namespace
}  // namespace korvash::attach
