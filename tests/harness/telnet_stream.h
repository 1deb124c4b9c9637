// What a telnet client shows of a server's stream.
#pragma once

#include <string>
#include <string_view>

namespace korvash::testing {

// The data of a telnet stream: commands removed, IAC IAC as one 255.
std::string TelnetData(std::string_view text);

}  // namespace korvash::testing
