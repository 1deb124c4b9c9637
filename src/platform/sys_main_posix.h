// The few system calls of the program's entry: its environment, working
// directory, standard error and the signals it ignores.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace korvash::sys {

// The value of an environment variable; empty when it is not set.
std::optional<std::string> GetEnv(const char* name);
ErrorOr<std::string> CurrentDirectory();
// Sets the signal's disposition to SIG_IGN.
ErrorOr<void> IgnoreSignal(int signal_number);
// One line to standard error; errors are dropped, as there is nowhere left
// to tell them.  The line ends in "\n", or in "\r\n" when standard error is
// a terminal that does not turn a line end into CR LF itself (one in raw
// mode, as the console is while the program runs).
void WriteStandardError(std::string_view line);
// Whether standard error is the terminal behind `fd` (the console's), so
// that what goes to both would show twice on one screen.
bool StandardErrorIsTerminalOf(int fd);

}  // namespace korvash::sys
