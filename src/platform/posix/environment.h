// The few system calls of the program's entry: its environment, working
// directory, standard error and the signals it ignores.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvash::sys {

// The value of an environment variable; empty when it is not set.
std::optional<std::string> GetEnv(const char* name);
ErrorOr<std::string> CurrentDirectory();
// Sets the signal's disposition to SIG_IGN.
ErrorOr<void> IgnoreSignal(int signal_number);
// One line to standard error ("\n" is added); errors are dropped, as there
// is nowhere left to tell them.
void WriteStandardError(std::string_view line);

}  // namespace korvash::sys
