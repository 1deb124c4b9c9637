// The console screen's model against a terminal that reads every byte.
// The first byte picks how the stream is cut and whether the rest is taken
// as raw console output or as choices of pieces that a repaint reproduces
// in full.  Raw output: no crash, the repaint does not depend on the cuts,
// and a repaint drawn on a fresh model repaints the same.  Pieces: the
// repaint shows exactly what the whole stream shows.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/reference_screen.h"
#include "platform/console/screen_model.h"

using korvash::ScreenModel;

namespace {

std::string RepaintOf(std::string_view stream, size_t piece) {
  ScreenModel model;
  for (size_t at = 0; at < stream.size(); at += piece) model.Take(stream.substr(at, piece));
  return model.Repaint();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 61;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80) {
    const std::string stream = korvash::ConsoleStreamOf(input);
    if (korvash::PictureOf(RepaintOf(stream, piece)) != korvash::PictureOf(stream)) std::abort();
    return 0;
  }
  const std::string repaint = RepaintOf(input, piece);
  if (repaint != RepaintOf(input, input.size() + 1)) std::abort();
  if (RepaintOf(repaint, repaint.size()) != repaint) std::abort();
  return 0;
}
