/*
 * Feeds one string through the translator in pieces of several sizes and expects the same output
 * each time, then checks what is held between two calls.
 */
#include "platform/console/cursor_saves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvash {
namespace {

TEST(CursorSaveTranslator, AnsiSysSavesBecomeDecsAcrossAnyPieces) {
  // The literals break after ESC because "\x1b7" would be read as one longer hex escape. ESC [1s
  // has a parameter, so it must pass unchanged.
  const std::string in =
      "ab\x1b[s\x1b[1;1H\x1b[7mX\x1b[u\x1b[0m\x1b\x1b[u\x1b[su\x1b[1s\x1b"
      "7";
  const std::string want =
      "ab\x1b"
      "7\x1b[1;1H\x1b[7mX\x1b"
      "8\x1b[0m\x1b\x1b"
      "8\x1b"
      "7u\x1b[1s\x1b"
      "7";
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{100}}) {
    CursorSaveTranslator translator;
    std::string out;
    for (size_t at = 0; at < in.size(); at += piece)
      translator.Translate(in.substr(at, piece), out);
    EXPECT_EQ(out, want) << "pieces of " << piece;
  }
  // What ends a piece waits for the next one.
  CursorSaveTranslator translator;
  std::string out;
  translator.Translate("x\x1b[", out);
  EXPECT_EQ(out, "x");
  translator.Translate("u", out);
  EXPECT_EQ(out,
            "x\x1b"
            "8");
}

}  // namespace
}  // namespace korvash
