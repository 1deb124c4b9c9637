// The keys and screen texts that the end-to-end tests type and look for,
// spelled once: the operator's keys as xterm sends them, the control keys
// of either side, and the program's fixed prompts.
#pragma once

#include <string>

namespace korvash::testing {

// The operator's function keys at the console, as xterm sends them.
inline const std::string kF1 = "\x1bOP";
inline const std::string kShiftF1 = "\x1b[1;2P";
inline const std::string kF3 = "\x1bOR";
inline const std::string kShiftF3 = "\x1b[1;2R";
inline const std::string kF4 = "\x1bOS";
inline const std::string kShiftF4 = "\x1b[1;2S";
inline const std::string kF5 = "\x1b[15~";
inline const std::string kF9 = "\x1b[20~";
inline const std::string kF10 = "\x1b[21~";
inline const std::string kShiftF10 = "\x1b[21;2~";
inline const std::string kCtrlF10 = "\x1b[21;5~";

// Control keys, from either side.
inline const std::string kCtrlC = "\x03";
inline const std::string kCtrlS = "\x13";
inline const std::string kCtrlX = "\x18";
inline const std::string kEscape = "\x1b";

// What the program shows.
inline const std::string kPrompt = "Korvash:\\>";
inline const std::string kPasswordPrompt = "Korvash System Password: ";
// The demo host's pause text.
inline const std::string kPause = "[Press any key]";
// The operator's status line on row 1: how it starts and ends.
inline const std::string kStatusStart = "\x1b[s\x1b[1;1H\x1b[7m";
inline const std::string kStatusEnd = "\x1b[u\x1b[0m";

}  // namespace korvash::testing
