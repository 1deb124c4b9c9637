// Output and colour codes: every text the program shows goes through here.
//
// A text is written to the local console and, on a remote node, to the
// caller through the port layer.  Colour codes (the byte 3 and a code
// character) become ANSI attribute sequences, the host's raw codes or
// nothing, by the caller's terminal mode.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvash {

struct Node;
struct Redirections;

// One row of the colour table: intensity (0 or 1), foreground, background.
struct ColourRow {
  int16_t intensity;
  int16_t foreground;
  int16_t background;
};
// Rows 1..35 (index 0 is unused: code 0 is the reset).
extern const ColourRow kColourTable[36];

// The code number of a colour code character ("0".."9" 0..9, "A".."Z" 10..35,
// other characters as the arithmetic gives).
int CodeNumber(uint8_t code_character);

void Emit(Node& s, std::string_view text);
void SetColour(Node& s, int code);
void EmitLine(Node& s, std::string_view text);
void EmitNewLine(Node& s);
void PausePrompt(Node& s, std::string_view text);
void EraseChars(Node& s, int count);
void ClearScreen(Node& s);
void ClearLocalScreen(Node& s);
void MoveCursor(Node& s, int row, int column);
// Runs a command line through the program's command interpreter with the
// local cursor saved around it.  `command` is the text (possibly typed by
// the caller); `redirections` are the program's own.
void RunDosCommand(Node& s, std::string_view command, const Redirections& redirections);
void RunDosCommand(Node& s, std::string_view command);
// The same for a command already split into words (Interpreter::RunWords).
void RunDosCommand(Node& s, std::vector<std::string> words, const Redirections& redirections);
int VisibleLength(std::string_view text);

// Writes to the local console only (the status line, local clears, the
// operator's texts).
void ConsolePrint(Node& s, std::string_view text);

}  // namespace korvash
