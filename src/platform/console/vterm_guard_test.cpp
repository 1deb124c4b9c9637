#include "platform/console/vterm_guard.h"

#include <gtest/gtest.h>

#include <string>

namespace korvash {
namespace {

std::string Guarded(std::string_view stream, size_t piece) {
  VtermGuard guard;
  std::string out;
  for (size_t at = 0; at < stream.size(); at += piece) guard.Pass(stream.substr(at, piece), out);
  return out;
}

TEST(VtermGuard, LeavesOutOnlyWhatLibvtermCannotTake) {
  const std::string sixteen = "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1m";
  const std::string seventeen = "\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1m";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain \xdb text\r\n", "plain \xdb text\r\n"},
      {"a\x1b[1;33;44mb\x1b[2J\x1b[H\x1b"
       "7\x1b(0q",
       "a\x1b[1;33;44mb\x1b[2J\x1b[H\x1b"
       "7\x1b(0q"},
      {"a" + sixteen + "b", "a" + sixteen + "b"},
      {"a" + seventeen + "b", "ab"},
      {"a\x1b[38;;;;;;;;;;;;;;;;;;;;;;;;2;1;2;3mb", "ab"},
      {"a\x1b[" + std::string(70, '1') + "mb", "ab"},
      {"a\x1b[1\r;2mb", "a\r\x1b[1;2mb"},      // the control acts, the sequence stays whole
      {"a\x1b[1;2\x1b[3mb", "a\x1b[3mb"},      // cancelled by the next one
      {"\x1b[H\x1b[1;3bx\x1b[5b", "\x1b[Hx"},  // REP, which ANSI.SYS never knew
      {"a\x1b[1\xdb"
       "b",
       "a\xdb"
       "b"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{3}, c.in.size()}) {
      EXPECT_EQ(Guarded(c.in, piece), c.out) << c.in << " in pieces of " << piece;
    }
  }
  // An unfinished sequence waits for its end.
  VtermGuard guard;
  std::string out;
  guard.Pass("x\x1b[1;3", out);
  EXPECT_EQ(out, "x");
  guard.Pass("1mz", out);
  EXPECT_EQ(out, "x\x1b[1;31mz");
}

}  // namespace
}  // namespace korvash
