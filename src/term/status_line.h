// The operator's status line: row 1 of the local screen, in inverse video,
// never sent to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvash {

struct Node;

// What the status line shows, field by field.
struct StatusLineValues {
  int64_t user_record_number = 0;
  std::string_view handle;       // the first 24 of the handle's 40 characters
  std::string_view status_text;  // the 12-character field of the user record
  int64_t security_level = 0;
  int64_t daily_minutes = 0;
  int64_t time_left = 0;
  int64_t general_memory_kb = 0;  // free memory of the program
  int64_t text_memory_kb = 0;     // free memory for texts
  int64_t free_stack_bytes = 0;
};

// The picture: the fields in their widths, separated by the vertical line
// (179); numbers right-aligned, a number too wide for its field printed
// whole after a "%" sign (which shifts the rest of the line).
std::string StatusLinePicture(const StatusLineValues& values);

// A number right-aligned in `width`, or "%" and the whole number when it
// does not fit.
std::string PictureNumber(int64_t value, size_t width);

// Brings the clock up to date and draws the status line on the local
// console with the cursor and attributes put back after it.
void StatusLine(Node& s);

}  // namespace korvash
