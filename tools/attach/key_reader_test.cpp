/*
 * Runs scripted terminal reads through a KeyReader and compares the sum of what came out: the
 * bytes for the node, how often the keyboard was taken, whether a detach was asked for and whether
 * the prompt is still open. How the input is cut into reads matters, since the prompt and a
 * half-received UTF-8 character last from one read to the next, while a dropped key takes the rest
 * of its own read with it.
 */
#include "key_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvash::attach {
namespace {

struct Case {
  const char* name;
  ConsoleCharset charset;
  // Splitting a string in two here changes the case: "\x1d\x1b[A" and "z" in one read would lose
  // the z.
  std::vector<std::string> reads;  // one Feed each
  std::string keys;                // every key sent, in order
  int takes = 0;
  bool detach = false;
  bool prompt_open = false;
};

TEST(KeyReader, KeysAndTheClientsOwnPrompt) {
  const ConsoleCharset utf8 = ConsoleCharset::kUtf8, cp437 = ConsoleCharset::kCp437;
  // C3 ends one read and A9 starts the next, together giving 82; E2 94 80 gives C4. Literals are
  // broken before "b" and "e" because a hex escape would swallow those letters as digits.
  const std::vector<Case> cases = {
      {"plain keys and a function key", utf8, {"ab\r", "\x1bOP"}, "ab\r\x1bOP"},
      {"UTF-8 becomes code page 437, across reads", utf8, {"\xC3", "\xA9\xE2\x94\x80"}, "\x82\xC4"},
      {"a character code page 437 lacks is dropped",
       utf8,
       {"a\xE2\x82\xAC"
        "b"},
       "ab"},
      {"cp437 passes the bytes", cp437, {"\x82\xC4"}, "\x82\xC4"},
      {"Ctrl-] d detaches", utf8, {"x\x1d", "d", "never"}, "x", 0, true},
      {"Ctrl-] q detaches too", utf8, {"\x1dq"}, "", 0, true},
      {"Ctrl-] k takes the keyboard", utf8, {"\x1dk", "y"}, "y", 1},
      {"Ctrl-] Ctrl-] sends one Ctrl-]", utf8, {"\x1d\x1d"}, "\x1d"},
      {"another key closes the prompt and is dropped with its sequence",
       utf8,
       {"\x1d\x1b[A", "z"},
       "z"},
      {"the prompt stays open until a key comes", utf8, {"a\x1d"}, "a", 0, false, true},
      {"Ctrl-] breaks a UTF-8 sequence",
       utf8,
       {"\xC3\x1d\x1d"
        "e"},
       "\x1d"
       "e"},
  };
  for (const Case& c : cases) {
    // A fresh reader for each case, so no open prompt or partial character carries over.
    KeyReader reader(c.charset);
    std::string keys;
    int takes = 0;
    bool detach = false;
    for (const std::string& read : c.reads) {
      // Reads after a detach are not fed, so "never" must not show up in the keys.
      if (detach) break;
      KeyActions actions = reader.Feed(read);
      keys += actions.keys;
      takes += actions.take ? 1 : 0;
      detach = actions.detach;
    }
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(takes, c.takes) << c.name;
    EXPECT_EQ(detach, c.detach) << c.name;
    EXPECT_EQ(reader.prompt_open(), c.prompt_open) << c.name;
  }
}

}  // namespace
}  // namespace korvash::attach
