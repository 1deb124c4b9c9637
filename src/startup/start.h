// Start-up, access control and the one way out.
#pragma once

#include <cstdint>
#include <optional>

namespace korvash {

struct Node;

[[noreturn]] void StartSession(Node& s);
// The access check of the start, after LoadSession: korvash.ctl, the level
// it demands and its password.  True when the caller typed the password;
// every other outcome (not listed, level too low, wrong password, a lost
// carrier, korvash.ctl missing or short) ends the program through
// ReturnToHost.
bool CheckAccess(Node& s);
// Returns false when the program is to end at once: the node number is out
// of range (nothing shown), or syspaths.cfg or MAIN.CFG cannot be had (the
// message has been given; no port is open yet).  What goes wrong after the
// port was opened (control.dat, userfile.dat, a local console without a
// keyboard) is told to the operator and ends through ReturnToHost, as does
// a caller's record that is not in userfile.dat (silently).
bool LoadSession(Node& s);

}  // namespace korvash
