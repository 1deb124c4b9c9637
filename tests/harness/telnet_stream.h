// What a telnet client shows of a server's stream.
#pragma once

#include <string>

namespace korvash::testing {

// The data of a telnet stream: commands removed, IAC IAC as one 255.
std::string TelnetData(const std::string& text);

}  // namespace korvash::testing
