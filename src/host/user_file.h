// The caller's records in userfile.dat: one record read or written at a
// time, the file opened for that one operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/records.h"

namespace korvash {

struct Session;

// The user file's name in the host's data directory.
std::string UserFileName(const Session& s);
// Number of records of userfile.dat (length / 1048); -1 when it cannot be opened.
int64_t OpenUserFile(Session& s);
std::optional<UserRecord> ReadUserRecord(Session& s, int64_t record_number);
bool WriteUserRecord(Session& s, int64_t record_number, const UserRecord& record);

}  // namespace korvash
