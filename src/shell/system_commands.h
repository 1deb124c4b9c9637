// TIME, DATE, HELP and ?, the two banners and the number helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvash {

struct Session;

void TimeCommand(Session& s);
void DateCommand(Session& s);
void HelpCommand(Session& s, const std::string& line);
void OpeningBanner(Session& s);
void ClosingBanner(Session& s);

std::string IntText(int16_t value);
std::string LongText(int32_t value);
std::string FormatNumber(int width, int64_t value);
void RuleLine(Session& s, int length);

}  // namespace korvash
