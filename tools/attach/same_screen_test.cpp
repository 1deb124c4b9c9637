// The node's screen model and korvash-attach's view are two libvterm models
// of one console stream: fed the same bytes, hostile ones included, they
// must show the same screen, and neither may crash or hang on them.
#include <gtest/gtest.h>

#include <string>

#include "fakes/reference_screen.h"
#include "platform/console/screen_model.h"
#include "screen_view.h"

namespace korvash::attach {
namespace {

// What each side shows of `stream`, fed in pieces of `piece` bytes: the
// node's repaint, and the view drawn on a terminal of the screen's size.
struct BothSides {
  std::string node, view;
};

BothSides Show(const std::string& stream, size_t piece) {
  ScreenModel model;
  ScreenView view(ConsoleCharset::kCp437);
  view.SetTerminalSize(kScreenRows, kScreenColumns);
  for (size_t at = 0; at < stream.size(); at += piece) {
    model.Take(stream.substr(at, piece));
    view.Feed(stream.substr(at, piece));
  }
  std::string drawn;
  view.Render(drawn);
  return {ShownPart(PictureOf(model.Repaint())), ShownPart(PictureOf(drawn))};
}

TEST(SameScreen, TheNodeAndTheViewShowHostileStreamsAlike) {
  const std::string many_arguments = "\x1b[" + std::string(40, ';') + "1;41m";
  struct Case {
    const char* what;
    std::string stream;
  };
  const Case cases[] = {
      {"more than 16 arguments", "a" + many_arguments + "b\x1b[1;31mc"},
      {"more than 16 arguments after ESC and a control",
       "a\x1b\r" + many_arguments.substr(1) + "b\x1b\n[2Jc"},
      {"REP with nothing before it", "\x1b[H\x1b[5bx\x1b[3b\r\n\x1b[1;9999b"},
      {"a sequence longer than 64 bytes", "x\x1b[" + std::string(200, '1') + "Hy"},
      {"ANSI.SYS saves", "ab\x1b[s\x1b[10;10H\x1b[1;33mX\x1b[u\x1b[0mc"},
      {"strings", "a\x1b]0;t\x1b[5;5H\x07z\x1bP1$q\r\n\n\x1b\\b\x1b_x\x1b[31mc"},
      {"a string never ended", "a\x1b]0;" + std::string(3000, 'x') + "\r\n"},
      {"a sequence cut by text and by ESC", "\x1b[1;\xdb\x1b[3\x1b[7mz\x1b[2\x7f"},
      {"a narrow region with margins off again",
       "\x1b[3;20r\x1b[?69h\x1b[?69l\x1b[22;1Hbelow\r" + std::string(60, '\n') + "x"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {size_t{1}, size_t{5}, c.stream.size()}) {
      const BothSides shown = Show(c.stream, piece);
      EXPECT_EQ(shown.node, shown.view) << c.what << " in pieces of " << piece;
    }
  }
}

// An operator who attaches mid-session is drawn the node's repaint, then
// gets the rest of the output: the view must go on as a terminal that was
// there from the start does.
TEST(SameScreen, AViewThatAttachesLateGoesOnAsOneFromTheStart) {
  std::string lines;
  for (int line = 0; line < 30; ++line) lines += "later line " + std::to_string(line) + "\r\n";
  const std::string before =
      "\x1b[2J\x1b[3;20r\x1b[22;1H\x1b[1;32mfooter\x1b[0m\x1b[21;1H\x1b[s\x1b[?6h\x1b[18;1H"
      "\x1b[44mlast line of the region";
  const std::string after = lines + "\x1b[1;1Hregion top\x1b[u\x1b[31msaved place" + lines;
  ScreenModel model;
  model.Take(before);
  ScreenView view(ConsoleCharset::kCp437);
  view.SetTerminalSize(kScreenRows, kScreenColumns);
  view.Repaint(model.Repaint());
  for (size_t at = 0; at < after.size(); at += 7) view.Feed(after.substr(at, 7));
  std::string drawn;
  view.Render(drawn);
  EXPECT_EQ(ShownPart(PictureOf(drawn)), ShownPart(PictureOf(before + after)));
}

}  // namespace
}  // namespace korvash::attach
