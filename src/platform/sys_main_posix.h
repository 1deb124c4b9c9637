// The few system calls of the program's entry: its environment, working
// directory, standard error, the signals it ignores and its core dumps.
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
// No core file is ever written of this process and no other process of the
// same user may read its memory (it holds a typed password for a while):
// not dumpable, and a core limit of 0.
ErrorOr<void> DisableCoreDumps();
// One line to standard error ("\n" is added); errors are dropped, as there
// is nowhere left to tell them.
void WriteStandardError(std::string_view line);

}  // namespace korvash::sys
