// TIME, DATE, HELP and ?, the two banners and the number helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/command_loop.h"

namespace korvash {

struct Session;

// TIME and DATE: show the current value, ask for a new one and hand it, as
// typed, to the command interpreter's own TIME or DATE.
void TimeCommand(Session& s);
void DateCommand(Session& s);
// REBOOT: asks whether to restart the machine, counts down ten seconds
// (the key "A" aborts) and restarts it.  Back to the header when declined
// or aborted; otherwise the program ends with the restart.
Next RebootCommand(Session& s, const std::string& line);

// HELP and ?: the summary, or the page of the command named from position 6
// of the (normalised) command line on.
void HelpCommand(Session& s, const std::string& line);
// Clears the screen and draws the product box.
void OpeningBanner(Session& s);
// The closing box, then a wait of 2 seconds.
void ClosingBanner(Session& s);

// Decimal digits, no leading blank (a minus sign for a negative number).
std::string IntText(int16_t value);
std::string LongText(int32_t value);
// The digits right-aligned in `width` columns; a longer number is kept whole.
std::string FormatNumber(int width, int64_t value);
// A rule of `length` characters 196 in the caller's rule colour, then the
// normal colour; a new line only on a plain terminal.
void RuleLine(Session& s, int length);

// A text of the program written with "^C" for the colour-code byte:
// CodedText("^C1Name") is the byte 3, "1" and "Name".
std::string CodedText(std::string_view text);

}  // namespace korvash
