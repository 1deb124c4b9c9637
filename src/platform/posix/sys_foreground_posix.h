// Wrapper over tcsetpgrp(): taking a terminal's foreground back after a
// child program had it.
#pragma once

#include "platform/result.h"

namespace korvash::sys {

// Makes this process's group the foreground group of the terminal at `fd`
// (SIGTTOU is blocked meanwhile, so a background caller is not stopped).
// Does nothing when `fd` is not a terminal or the group is there already.
ErrorOr<void> TakeTerminalForeground(int fd);

}  // namespace korvash::sys
