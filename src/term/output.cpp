#include "term/output.h"

#include <string>

#include "platform/command/interpreter.h"
#include "platform/console/console.h"
#include "serial/port.h"
#include "term/carrier.h"
#include "term/line_input.h"
#include "term/node.h"

namespace korvash {

namespace {

constexpr char kEsc = '\x1b';
constexpr char kColourByte = '\x03';

// Row numbers of the table for codes above 35: a bright foreground 0..7 over
// the current background.
constexpr int kBrightFirst = 36;
constexpr int kBrightLast = 43;
// The raw codes that a terminal in the host's own mode understands.
constexpr int kRawCodeLast = 70;

// Writes one piece of text without colour codes: the console first, then the
// caller.
void WritePart(Node& s, std::string_view part) {
  if (part.empty()) return;
  s.io.console.Write(part);
  if (!s.LocalMode) PortSend(s, s.port, part);
}

}  // namespace

// intensity, foreground, background; rows 1..35.
const ColourRow kColourTable[36] = {
    {0, 7, 0},  // no row 0: code 0 is the reset
    {1, 6, 0}, {1, 3, 0}, {0, 5, 0}, {1, 7, 4}, {1, 2, 0}, {1, 1, 0}, {1, 4, 0},
    {0, 3, 0}, {0, 6, 0}, {0, 2, 0}, {1, 5, 0}, {1, 7, 1}, {1, 3, 1}, {1, 6, 1},
    {0, 7, 1}, {1, 4, 2}, {1, 1, 3}, {1, 4, 3}, {1, 3, 4}, {1, 6, 4}, {0, 7, 4},
    {1, 7, 5}, {0, 0, 6}, {0, 0, 7}, {0, 1, 7}, {0, 4, 7}, {1, 7, 7}, {1, 1, 7},
    {1, 4, 7}, {1, 7, 0}, {0, 0, 1}, {0, 0, 4}, {0, 0, 5}, {1, 7, 2}, {1, 7, 6},
};

int CodeNumber(uint8_t code_character) {
  int number = static_cast<int>(code_character) - 48;
  if (number > 9) number -= 7;
  return number;
}

void ConsolePrint(Node& s, std::string_view text) {
  s.io.console.Write(text);
}

void Emit(Node& s, std::string_view text) {
  CheckCarrier(s);
  if (!s.Online) return;
  size_t code_at;
  while ((code_at = text.find(kColourByte)) != std::string_view::npos) {
    WritePart(s, text.substr(0, code_at));
    if (code_at + 1 >= text.size()) {
      // A code byte with no character after it changes nothing.
      text = {};
      break;
    }
    uint8_t code_character = static_cast<uint8_t>(text[code_at + 1]);
    text.remove_prefix(code_at + 2);
    SetColour(s, CodeNumber(code_character));
  }
  WritePart(s, text);
}

void SetColour(Node& s, int code) {
  if (s.GraphicsMode == 0) return;
  if (s.GraphicsMode == 3) {
    // The host's raw code goes to the caller alone.
    if (code >= 0 && code <= kRawCodeLast && !s.LocalMode) {
      const char raw[2] = {kColourByte, static_cast<char>(code)};
      PortSend(s, s.port, std::string_view(raw, 2));
    }
    return;
  }
  if (code == 0) {
    Emit(s, std::string{kEsc} + "[0m");
    s.screen.CurrentIntensity = 0;
    s.screen.CurrentForeground = 7;
    s.screen.CurrentBackground = 0;
    return;
  }
  // No text of the program and no input path makes other numbers.
  if (code < 0 || code > kBrightLast) return;

  int16_t intensity, foreground, background;
  if (code >= kBrightFirst) {
    intensity = 1;
    foreground = static_cast<int16_t>(code - kBrightFirst);
    background = s.screen.CurrentBackground;
  } else {
    intensity = kColourTable[code].intensity;
    foreground = kColourTable[code].foreground;
    background = kColourTable[code].background;
  }

  std::string sequence{kEsc};
  sequence += '[';
  if (intensity != s.screen.CurrentIntensity) {
    if (intensity == 1) {
      sequence += "1;";
    } else {
      // "0;" resets the terminal's colours as well.
      sequence += "0;";
      s.screen.CurrentForeground = 7;
      s.screen.CurrentBackground = 0;
    }
    s.screen.CurrentIntensity = intensity;
  }
  if (background != s.screen.CurrentBackground) {
    sequence += '4' + std::to_string(background) + ';';
    s.screen.CurrentBackground = background;
  }
  if (foreground != s.screen.CurrentForeground) {
    sequence += '3' + std::to_string(foreground);
    s.screen.CurrentForeground = foreground;
  }
  if (sequence.back() == '[') return;
  if (sequence.back() == ';') sequence.pop_back();
  sequence += 'm';
  if (!s.LocalMode) PortSend(s, s.port, sequence);
  ConsolePrint(s, sequence);
}

namespace {

// Counts a written line against the page length and pauses at a full page.
void CountLine(Node& s) {
  if (s.PageLength == 0) return;
  ++s.screen.LinesShown;
  if (s.screen.LinesShown >= s.PageLength) {
    PausePrompt(s, "");
    s.screen.LinesShown = 0;
  }
}

}  // namespace

void EmitLine(Node& s, std::string_view text) {
  Emit(s, text);
  Emit(s, "\r");
  Emit(s, "\n");
  CountLine(s);
  PollOutputKeys(s);
}

void EmitNewLine(Node& s) {
  Emit(s, "\r\n");
  CountLine(s);
}

void PausePrompt(Node& s, std::string_view text) {
  std::string prompt(text.empty() ? s.HostConfig.PauseText() : std::string(text));
  Emit(s, prompt);
  s.screen.CurrentPrompt = prompt;
  WaitKey(s);
  if (!prompt.empty() && s.Online) EraseChars(s, static_cast<int>(prompt.size()));
  s.screen.CurrentPrompt.clear();
}

void EraseChars(Node& s, int count) {
  for (int i = 0; i < count; ++i) Emit(s, "\b \b");
}

void ClearScreen(Node& s) {
  SetColour(s, 0);
  Emit(s, s.NormalColour + kEsc + "[2J");
}

void ClearLocalScreen(Node& s) {
  // Clear, then home the cursor and make sure it shows.
  ConsolePrint(s, std::string{kEsc} + "[2J\r\n" + kEsc + "[1;1H" + kEsc + "[?25h");
}

void MoveCursor(Node& s, int row, int column) {
  Emit(s, std::string{kEsc} + '[' + std::to_string(row) + ';' + std::to_string(column) + 'H');
}

namespace {

// Runs a command with the local cursor saved around it.  A failure has been
// shown on the screen by the interpreter itself, as DOS showed it; there is
// nothing more to say.
template <typename Command>
void WithCursorSaved(Node& s, Command command) {
  ConsolePrint(s, std::string{kEsc} + "[s");
  auto result = command();
  (void)result;
  ConsolePrint(s, std::string{kEsc} + "[u");
}

}  // namespace

void RunDosCommand(Node& s, std::string_view command, const Redirections& redirections) {
  WithCursorSaved(s, [&] { return s.io.interpreter.Run(command, redirections); });
}

void RunDosCommand(Node& s, std::vector<std::string> words, const Redirections& redirections) {
  WithCursorSaved(s, [&] { return s.io.interpreter.RunWords(std::move(words), redirections); });
}

void RunDosCommand(Node& s, std::string_view command) {
  RunDosCommand(s, command, Redirections{});
}

int VisibleLength(std::string_view text) {
  enum class State { kNormal, kEscape, kCode } state = State::kNormal;
  int count = 0;
  for (char c : text) {
    switch (state) {
      case State::kNormal:
        if (c == kEsc) {
          state = State::kEscape;
        } else if (c == kColourByte) {
          state = State::kCode;
        } else if (c != '\x05') {
          ++count;
        }
        break;
      case State::kEscape:
        if (c == 'm') state = State::kNormal;
        break;
      case State::kCode:
        state = State::kNormal;
        break;
    }
  }
  return count;
}

}  // namespace korvash
