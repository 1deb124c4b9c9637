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
       "7q",
       "a\x1b[1;33;44mb\x1b[2J\x1b[H\x1b"
       "7q"},
      {"a" + sixteen + "b", "a" + sixteen + "b"},
      {"a" + seventeen + "b", "ab"},
      {"a\x1b[38;;;;;;;;;;;;;;;;;;;;;;;;2;1;2;3mb", "ab"},
      {"a\x1b[" + std::string(70, '1') + "mb", "ab"},
      {"a\x1b[1\r;2mb", "a\r\x1b[1;2mb"},      // the control acts, the sequence stays whole
      {"a\x1b[1;2\x1b[3mb", "a\x1b[3mb"},      // cancelled by the next one
      {"\x1b[H\x1b[1;3bx\x1b[5b", "\x1b[Hx"},  // REP, which ANSI.SYS never knew
      // A control after a lone ESC acts and the ESC goes on: libvterm takes
      // the ESC [ after it as a CSI, so the guard must too.
      {"\x1b\r[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1mx", "\rx"},
      {"\x1b\n[2Jx", "\n\x1b[2Jx"},
      {"\x1b#8\x1b c\x1b(0q\x1b)B", "\x1b#8\x1b cq"},  // intermediates; no character sets
      // libvterm takes ESC [ after intermediates as a CSI too: left out.
      {"a\x1b$[;;;;;;;;;;;;;;;;;;;;1mb\x1b$[5bc", "abc"},
      // Strings are left out, ended by BEL, by ESC \\ or by the next sequence.
      {"a\x1b]0;title\x07"
       "b",
       "ab"},
      {"a\x1bP$q\r\n\x1b\\b", "ab"},
      {"a\x1b]0;\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1mb\x1b[Hc", "ab\x1b[Hc"},
      {"a\x1b]0;x\x1b[31mb", "a\x1b[31mb"},
      // ANSI.SYS's cursor saves, as DEC's.
      {"ab\x1b[s\x1b[1;1H\x1b[7mX\x1b[u\x1b[0m\x1b\x1b[u\x1b[su\x1b[1s",
       "ab\x1b"
       "7\x1b[1;1H\x1b[7mX\x1b"
       "8\x1b[0m\x1b"
       "8\x1b"
       "7u\x1b[1s"},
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
  guard.Pass("x\x1b[", out);
  guard.Pass("u", out);
  EXPECT_EQ(out,
            "x\x1b[1;31mzx\x1b"
            "8");
}

}  // namespace
}  // namespace korvash
