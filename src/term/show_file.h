// Showing a text file to both screens, the host's menu screens, and the
// delete that never fails: the file helpers that the file commands, the
// download run and the operator's keys share.
#pragma once

#include <string_view>

namespace korvash {

struct Node;
struct Session;

// Shows a text file line by line (stopped by the stop keys or a lost
// carrier); a file that is missing or empty is reported on the screen and in
// the host log ("File: NAME missing. "); a name whose directory does not
// exist shows nothing.
void ShowFile(Node& s, std::string_view name);
// Shows TextDir + name + ".MNU", else ".ANS" (GraphicsMode not 0) or ".ASC";
// a line "!LLLtext" is shown (from its fifth character) only to callers of
// level LLL and up.  Nothing is said when there is no such screen.
void ShowMenuFile(Node& s, std::string_view name);
// Removes a file; a missing or empty one is created first, so that the
// delete never fails; a name whose directory does not exist is left alone.
void DeleteFile(Session& s, std::string_view name);

}  // namespace korvash
