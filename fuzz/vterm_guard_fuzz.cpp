// The one guard in front of every libvterm model of the console, with the
// two models it serves: console bytes of any kind, in pieces the input
// chooses.  What the guard passes must not depend on the cuts, and the
// node's screen model (drawn from its repaint) and korvash-attach's view
// (drawn on a terminal of the screen's size) must show the same screen;
// neither may crash or hang.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/reference_screen.h"
#include "platform/console/screen_model.h"
#include "platform/console/vterm_guard.h"
#include "screen_view.h"

namespace attach = korvash::attach;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 61;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  korvash::VtermGuard whole, cut;
  std::string passed_whole, passed_cut;
  whole.Pass(input, passed_whole);
  korvash::ScreenModel model;
  attach::ScreenView view(korvash::ConsoleCharset::kCp437);
  view.SetTerminalSize(attach::kScreenRows, attach::kScreenColumns);
  for (size_t at = 0; at < input.size(); at += piece) {
    const std::string_view part = input.substr(at, piece);
    cut.Pass(part, passed_cut);
    model.Take(part);
    view.Feed(part);
  }
  if (passed_cut != passed_whole) std::abort();

  std::string drawn;
  view.Render(drawn);
  if (korvash::ShownPart(korvash::PictureOf(model.Repaint())) !=
      korvash::ShownPart(korvash::PictureOf(drawn))) {
    std::abort();
  }
  return 0;
}
