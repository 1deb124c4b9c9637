// The one way out of a session.
#pragma once

namespace korvash {

struct Node;

// Thrown by ReturnToHost (and where the program must end at once, such as a
// node set up for a FOSSIL that is not there) to end the program: the entry
// point catches it, restores the terminal and exits with `status`.
struct ProgramEnd {
  int status = 0;
};

// "Returning you to" the host's name, the port closed, and the end.
[[noreturn]] void ReturnToHost(Node& s);

}  // namespace korvash
