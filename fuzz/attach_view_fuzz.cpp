// korvash-attach's side of the screen: console bytes of any kind, in pieces
// the input chooses, drawn by the screen view on a terminal of a size the
// input chooses, with the client's prompt opened and closed on the way.
// After every drawing, what a terminal of that size shows in its top left
// 80 by 25 cells must be the view's model of the node's screen (the row
// under an open prompt aside, when the terminal has no row for it), and
// nothing may stand right of the screen.  The keys' reader takes the same
// bytes as typed keys.
#include <vterm.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/cp437.h"
#include "key_reader.h"
#include "screen_view.h"

namespace attach = korvash::attach;

namespace {

std::string TerminalRow(VTermScreen* screen, int row, int from, int to) {
  std::string text;
  for (int column = from; column < to; ++column) {
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
    korvash::cp437::AppendUtf8(cell.chars[0] == 0 ? U' ' : cell.chars[0], text);
  }
  return text;
}

void Discard(const char*, size_t, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int rows = 25 + data[0] % 8;
  const int columns = 80 + data[1] % 41;
  const size_t piece = 1 + data[2] % 97;
  std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);

  attach::ScreenView view(korvash::ConsoleCharset::kUtf8);
  view.SetTerminalSize(rows, columns);
  view.SetStatus("node 1: you hold the keyboard", "Ctrl-] d: detach");
  VTerm* vt = vterm_new(rows, columns);
  vterm_set_utf8(vt, 1);
  vterm_output_set_callback(vt, Discard, nullptr);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);

  bool prompt = false;
  for (size_t at = 0; at < input.size(); at += piece) {
    const std::string_view part = input.substr(at, piece);
    // A piece that starts with Ctrl-] opens or closes the prompt; one that
    // starts with 0xFE is a repaint.
    if (part[0] == attach::kEscapeKey) {
      prompt = !prompt;
      if (prompt) {
        view.SetPrompt("Ctrl-]  d: detach");
      } else {
        view.SetPrompt(std::nullopt);
      }
    }
    if (static_cast<uint8_t>(part[0]) == 0xFE) {
      view.Repaint(part.substr(1));
    } else {
      view.Feed(part);
    }
    std::string out;
    view.Render(out);
    vterm_input_write(vt, out.data(), out.size());
    const int checked =
        prompt && !view.HasStatusRow() ? attach::kScreenRows - 1 : attach::kScreenRows;
    for (int row = 0; row < checked; ++row) {
      if (TerminalRow(screen, row, 0, attach::kScreenColumns) != view.ModelText(row)) abort();
      if (TerminalRow(screen, row, attach::kScreenColumns, columns) !=
          std::string(static_cast<size_t>(columns - attach::kScreenColumns), ' ')) {
        abort();
      }
    }
  }
  vterm_free(vt);

  attach::KeyReader keys(korvash::ConsoleCharset::kUtf8);
  (void)keys.Feed(input);
  return 0;
}
