// The asciicast v2 format (what `asciinema play` replays): a header line,
// then one event a line, each line a JSON value.
//
//   {"version": 2, "width": 80, "height": 25, "timestamp": 1766400000, "title": "Korvash node 1"}
//   [0.125000, "o", "Korvash System Password: "]
//
// The caller's terminal shows code page 437, the player's terminal UTF-8, so
// the caller's bytes go into the JSON text in the screen form of cp437.h,
// as the operator's UTF-8 console shows them: 00, 07, 08, 09, 0A, 0D and 1B
// stay controls (escaped as JSON demands), every other byte becomes the
// character the PC showed for it (01 the smiley, B3 the vertical line, 7F
// the house).  The form is one-to-one, so ParseAsciicastEvent gives back
// exactly the bytes that were sent, and every event holds whole characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvash {

struct AsciicastHeader {
  int width = 80;
  int height = 25;
  int64_t timestamp = 0;  // seconds since 1970 when the recording began
  std::string title;      // code page 437
};

// The header line, ending in LF.
std::string AsciicastHeaderLine(const AsciicastHeader& header);

// Appends code page 437 bytes as the inside of a JSON string (no quotes).
void AppendAsciicastText(std::string_view cp437, std::string& out);

// The start of an output event at `seconds` after the header's timestamp,
// up to the opening quote of its text; AppendAsciicastText adds the text
// and kAsciicastEventEnd closes the line.
void AppendAsciicastEventStart(double seconds, std::string& out);
inline constexpr std::string_view kAsciicastEventEnd = "\"]\n";

// One whole output event line.
std::string AsciicastOutputEvent(double seconds, std::string_view cp437);

struct AsciicastEvent {
  double seconds = 0;
  std::string type;  // "o" for output
  std::string text;  // as code page 437 bytes
};

// Reads one event line back (with or without its LF): a JSON array of a
// number, a string and a string.  Nothing when the line is not an event or
// its text holds a character that code page 437 does not have.
std::optional<AsciicastEvent> ParseAsciicastEvent(std::string_view line);

}  // namespace korvash
