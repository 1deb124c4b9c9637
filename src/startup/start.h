// Start-up, access control and the one way out.
#pragma once

#include <cstdint>
#include <optional>

namespace korvash {

struct Session;
class UserRecord;

// Thrown by ReturnToHost (and by the restart path) to end the program: the
// entry point catches it, restores the terminal and exits with `status`.
struct ProgramEnd {
  int status = 0;
};

[[noreturn]] void StartSession(Session& s);
// The access check of the start, after LoadSession: korvash.ctl, the level
// it demands and its password.  True when the caller typed the password;
// every other outcome (not listed, level too low, wrong password, a lost
// carrier, korvash.ctl missing or short) ends the program through
// ReturnToHost.
bool CheckAccess(Session& s);
// Returns false when the program is to end at once: the node number is out
// of range (nothing shown), or syspaths.cfg or MAIN.CFG cannot be had (the
// message has been given; no port is open yet).  What goes wrong after the
// port was opened (control.dat, userfile.dat, a local console without a
// keyboard) is told to the operator and ends through ReturnToHost, as does
// a caller's record that is not in userfile.dat (silently).
bool LoadSession(Session& s);
[[noreturn]] void ReturnToHost(Session& s);
void Delay(Session& s, int seconds);

// Number of records of userfile.dat (length / 1048); -1 when it cannot be opened.
int64_t OpenUserFile(Session& s);
std::optional<UserRecord> ReadUserRecord(Session& s, int64_t record_number);
bool WriteUserRecord(Session& s, int64_t record_number, const UserRecord& record);

}  // namespace korvash
