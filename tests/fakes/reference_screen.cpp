/*
 * Models a terminal with libvterm and turns its whole state into a string, so that tests can
 * compare two screens with a plain string comparison. The constructor sets the terminal up, Feed
 * passes bytes on through the guard, and Picture reads the cells, cursor and current attributes
 * back out of libvterm without changing them. ShownPart then cuts a picture down to what is
 * visible. Apart from that, ConsoleStreamOf turns arbitrary bytes into terminal input for such
 * comparisons.
 */
#include "fakes/reference_screen.h"

#include <vterm.h>

#include <charconv>
#include <initializer_list>
#include <string>

#include "base/cp437.h"

namespace korvash {
namespace {

constexpr int kRows = 25;
constexpr int kColumns = 80;

// std::to_chars writes no terminating zero, so the returned end pointer bounds the append.
void AppendNumber(std::string& out, unsigned value) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// "d" for the default colour, the index of an indexed one, "#R,G,B".
void AppendColour(std::string& out, const VTermColor& colour) {
  // The default flags are tested first because libvterm keeps a concrete colour value beside them;
  // tested later, a default colour would be written as that index or RGB value.
  if (VTERM_COLOR_IS_DEFAULT_FG(&colour) || VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    out += 'd';
  } else if (VTERM_COLOR_IS_INDEXED(&colour)) {
    AppendNumber(out, colour.indexed.idx);
  } else {
    out += '#';
    AppendNumber(out, colour.rgb.red);
    out += ',';
    AppendNumber(out, colour.rgb.green);
    out += ',';
    AppendNumber(out, colour.rgb.blue);
  }
}

// Takes the replies libvterm makes to queries in the stream; nobody reads them here.
void DiscardOutput(const char*, size_t, void*) {}

}  // namespace

ReferenceScreen::ReferenceScreen() : vt_(vterm_new(kRows, kColumns)) {
  // The terminal expects UTF-8 while Feed is given code page 437, so bytes must go through guard_
  // and not straight to libvterm, which would misread those from 0x80 up.
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, DiscardOutput, nullptr);
  vterm_screen_reset(vterm_obtain_screen(vt_), 1);
}

ReferenceScreen::~ReferenceScreen() {
  // This frees the screen and state layers too; the pointers that Picture obtains are borrowed
  // from vt_.
  vterm_free(vt_);
}

void ReferenceScreen::Feed(std::string_view cp437) {
  guard_.Feed(vt_, cp437);
}

// Each row gives two lines, its 80 characters and then one entry for each cell: six flags,
// foreground, background. A bold cell in colour 1 on the default background gives " 100000/1/d".
std::string ReferenceScreen::Picture() const {
  // Built in place: the fuzz targets take a picture or two of every input.
  VTermScreen* screen = vterm_obtain_screen(vt_);
  VTermState* state = vterm_obtain_state(vt_);
  std::string picture, text, attributes;
  picture.reserve(kRows * kColumns * 16);
  for (int row = 0; row < kRows; ++row) {
    text.clear();
    attributes.clear();
    for (int column = 0; column < kColumns; ++column) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
      // A cell that holds no character has 0 here; writing it as a space makes it match a typed
      // space in the text line.
      char32_t c = cell.chars[0] == 0 ? U' ' : cell.chars[0];
      cp437::AppendUtf8(c, text);
      attributes += ' ';
      for (unsigned flag : std::initializer_list<unsigned>{cell.attrs.bold, cell.attrs.underline,
                                                           cell.attrs.italic, cell.attrs.blink,
                                                           cell.attrs.reverse, cell.attrs.strike}) {
        AppendNumber(attributes, flag);
      }
      attributes += '/';
      AppendColour(attributes, cell.fg);
      attributes += '/';
      AppendColour(attributes, cell.bg);
    }
    picture += text;
    picture += '\n';
    picture += attributes;
    picture += '\n';
  }
  VTermPos cursor;
  vterm_state_get_cursorpos(state, &cursor);
  picture += "cursor ";
  picture += std::to_string(cursor.row);
  picture += ',';
  picture += std::to_string(cursor.col);
  VTermValue value;
  // The order matches the cells' flags. VTermValue is a union, so underline, which is a number,
  // must be read from another member than the booleans.
  for (VTermAttr attr : {VTERM_ATTR_BOLD, VTERM_ATTR_UNDERLINE, VTERM_ATTR_ITALIC, VTERM_ATTR_BLINK,
                         VTERM_ATTR_REVERSE, VTERM_ATTR_STRIKE}) {
    vterm_state_get_penattr(state, attr, &value);
    picture += ' ';
    picture += std::to_string(attr == VTERM_ATTR_UNDERLINE ? value.number : value.boolean);
  }
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &value);
  picture += ' ';
  AppendColour(picture, value.color);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &value);
  picture += ' ';
  AppendColour(picture, value.color);
  picture += '\n';
  return picture;
}

std::string PictureOf(std::string_view cp437) {
  ReferenceScreen screen;
  screen.Feed(cp437);
  return screen.Picture();
}

std::string ShownPart(const std::string& picture) {
  // The search runs from the end because the screen's own text may contain "cursor ". With "cursor
  // 3,5 0 0 ..." the search for a space starts after those 7 characters and the cut falls just
  // behind "3,5".
  const size_t cursor = picture.rfind("cursor ");
  if (cursor == std::string::npos) return picture;
  return picture.substr(0, picture.find(' ', cursor + 7));
}

std::string ConsoleStreamOf(std::string_view choices) {
  // The line end stands four times so that it is chosen more often. The escape before "7" and "8"
  // is a literal of its own, since a hex escape would swallow the digit.
  static const char* const kPieces[] = {
      "\r\n",
      "\r\n",
      "\r\n",
      "\r\n",
      "\n",
      "\r",
      "\b",
      "\t",
      "Hello, world",
      "The quick brown fox jumps over the lazy dog. ",
      "\xc9\xcd\xcd\xbb\xb0\xb1\xb2\xdb",
      "\x01\x02\x03\x18\x7f",
      " ",
      "\x1b[0m",
      "\x1b[1;31m",
      "\x1b[44m",
      "\x1b[0;1;33;44m",
      "\x1b[7m",
      "\x1b[5;4m",
      "\x1b[92m",
      "\x1b[38;5;123m",
      "\x1b[22;27m",
      "\x1b[39;49m",
      "\x1b[H",
      "\x1b[12;40H",
      "\x1b[25;80H",
      "\x1b[1;1H",
      "\x1b[3A",
      "\x1b[5C",
      "\x1b[2J\x1b[H",
      "\x1b[K",
      "\x1b[1K",
      "\x1b[J",
      "\x1b"
      "7",
      "\x1b"
      "8",
      "\x1b[s",
      "\x1b[u",
      "\x1b[2;24r",
      "\x1b[r",
      "\x1b[1;25r",
      "\x1b[?25l",
      "\x1b[?25h",
      "\x1b[s\x1b[1;1H\x1b[7m status line: node 1 \xb3 60 min \x1b[0m\x1b[u",
  };
  constexpr size_t kCount = sizeof kPieces / sizeof kPieces[0];
  std::string stream;
  for (char c : choices) {
    // Plain char may be signed, and then bytes from 0xC0 up would be negative and miss the next
    // test.
    const auto choice = static_cast<unsigned char>(c);
    // 0xC0 gives 40 lines and 0xFF gives 103, so even the shortest run scrolls a screen of 25
    // rows.
    if (choice >= 0xC0) {
      // A long run of lines, as a TYPE of a text file gives.
      for (int line = 0; line < 40 + (choice - 0xC0); ++line)
        stream += "line " + std::to_string(line) + " of a long text\r\n";
      continue;
    }
    // The remainder makes every smaller byte valid: with 43 pieces, 65 picks index 22. Adding or
    // moving a piece changes the stream that given choices produce.
    stream += kPieces[choice % kCount];
  }
  return stream;
}

}  // namespace korvash
