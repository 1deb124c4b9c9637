// A terminal model for tests: libvterm, 80 by 25, fed what it is given
// (code page 437, shown as a code page 437 terminal shows it) through the
// one guard that every model of the console is fed through, and a
// text picture of everything on its screen (each cell's character and
// attributes, the cursor, the current attributes), so that two screens can
// be compared as strings.
#pragma once

#include <string>
#include <string_view>

#include "platform/console/vterm_guard.h"

struct VTerm;

namespace korvash {

class ReferenceScreen {
 public:
  ReferenceScreen();
  ~ReferenceScreen();
  ReferenceScreen(const ReferenceScreen&) = delete;
  ReferenceScreen& operator=(const ReferenceScreen&) = delete;

  void Feed(std::string_view cp437);
  std::string Picture() const;

 private:
  VTerm* vt_;
  VtermGuard guard_;
};

// The picture of the screen that `cp437` draws on a fresh terminal.
std::string PictureOf(std::string_view cp437);

// The part of a picture that shows on a terminal: the cells and the
// cursor's place, without the attributes that the next text would take.
std::string ShownPart(const std::string& picture);

// A console stream made of pieces that a repaint can reproduce in full
// (text, line ends, colours and attributes, cursor moves and saves, clears,
// scroll regions, the cursor shown and hidden), one piece for each byte of
// `choices`: for tests and fuzzing of the screen's model.
std::string ConsoleStreamOf(std::string_view choices);

}  // namespace korvash
