// Wrapper over tcsetpgrp(): taking a terminal's foreground back after a
// child program had it.
#pragma once

#include <signal.h>

#include "platform/result.h"

namespace korvash::sys {

// Makes this process's group the foreground group of the terminal at `fd`
// (SIGTTOU is blocked meanwhile, so a background caller is not stopped).
// Does nothing when `fd` is not a terminal or the group is there already.
ErrorOr<void> TakeTerminalForeground(int fd);

// While it lives, this process ignores the terminal's stop signals
// (SIGTSTP, SIGTTIN, SIGTTOU): a Ctrl-Z typed in a child's shell that has
// no job control of its own stops only the child's work, never this
// process as well.  The previous actions come back at the end.
class StopSignalsIgnored {
 public:
  StopSignalsIgnored();
  ~StopSignalsIgnored();
  StopSignalsIgnored(const StopSignalsIgnored&) = delete;
  StopSignalsIgnored& operator=(const StopSignalsIgnored&) = delete;

 private:
  static constexpr int kSignals[3] = {SIGTSTP, SIGTTIN, SIGTTOU};
  struct sigaction previous_[3];
  bool saved_[3] = {false, false, false};
};

}  // namespace korvash::sys
