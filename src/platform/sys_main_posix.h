// The few system calls of the program's entry: its environment, working
// directory, standard output and error and the signals it ignores.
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
// One line to standard error ("\n" is added); errors are dropped, as there
// is nowhere left to tell them.
void WriteStandardError(std::string_view line);
// Text to standard output as it is; false when it could not all be written.
bool WriteStandardOutput(std::string_view text);

}  // namespace korvash::sys
