/*
 * Reaches the fixed-size user records by name through the session's file system. No handle is kept
 * between calls, and failures come back as -1, an empty optional or false.
 */
#include "host/user_file.h"

#include <array>

#include "host/session.h"
#include "platform/dos/dos_fs.h"

namespace korvash {

std::string UserFileName(const Session& s) {
  return s.DataDir + "userfile.dat";
}

int64_t OpenUserFile(Session& s) {
  const std::string name = UserFileName(s);
  auto resolved = s.io.fs.Resolve(name);
  // A missing file or a directory gives -1, so 0 can only come from a file that exists.
  if (resolved.is_error() || !resolved.value().exists || resolved.value().is_directory) return -1;
  auto count = s.io.fs.RecordCount(name, UserRecord::kSize);
  if (count.is_error()) return -1;
  return count.value();
}

std::optional<UserRecord> ReadUserRecord(Session& s, int64_t record_number) {
  std::array<uint8_t, UserRecord::kSize> bytes{};
  auto read = s.io.fs.ReadRecord(UserFileName(s), record_number, bytes);
  // A short read counts as no record, so partly filled bytes never reach FromBytes.
  if (read.is_error() || read.value() != bytes.size()) return std::nullopt;
  return UserRecord::FromBytes(bytes).release_value();
}

bool WriteUserRecord(Session& s, int64_t record_number, const UserRecord& record) {
  return !s.io.fs.WriteRecord(UserFileName(s), record_number, record.bytes()).is_error();
}

}  // namespace korvash
