// Line input and the key wait.
#pragma once

#include <string>
#include <string_view>

namespace korvash {

struct Node;

// Waits for a key from either side; 0 when the caller is gone.  Enforces the
// inactivity limit of a remote node (bell at half time, then a hang-up).
int WaitKey(Node& s);

// Keeps the waiter watching the caller's line (or, with `wanted` false,
// no longer), so that a byte from the caller ends a wait at once.
void WatchLine(Node& s, bool wanted = true);

// The line editor.  `mode` is "", a decimal width ("8", "60"...), "X"
// (masked) or "W" (chat line).  Returns early with the partial text when the
// caller goes (Online false).
void ReadLine(Node& s, std::string& text, std::string_view mode);

}  // namespace korvash
