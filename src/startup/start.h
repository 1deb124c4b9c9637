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
// Returns false when the program is to end at once (node number out of
// range, or a host file missing: the message has been given).
bool LoadSession(Session& s);
[[noreturn]] void ReturnToHost(Session& s);
void Delay(Session& s, int seconds);

// Number of records of userfile.dat (length / 1048); -1 when it cannot be opened.
int64_t OpenUserFile(Session& s);
std::optional<UserRecord> ReadUserRecord(Session& s, int64_t record_number);
bool WriteUserRecord(Session& s, int64_t record_number, const UserRecord& record);

}  // namespace korvash
