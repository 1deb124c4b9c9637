// The host kit: makes, shows and changes the host's record files, for
// sysops working on real host files and for tests that need a host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "host/records.h"

namespace korvash::hostkit {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitUsage = 2;

struct ShowRequest {
  std::string file;
  const RecordKindInfo* kind = nullptr;
  std::optional<int64_t> record;  // from 1; all records when not given
  bool reveal = false;
};

struct ShowResult {
  std::string text;     // "[record N]" and "field = value" lines
  std::string warning;  // one line for standard error, or empty
};

ErrorOr<ShowResult> Show(const ShowRequest& request);

struct SetRequest {
  std::string file;
  const RecordKindInfo* kind = nullptr;
  int64_t record = 0;  // from 1
  bool create = false;
  std::vector<std::pair<std::string, std::string>> assignments;  // field, value text
};

// Reads the record afresh, applies every assignment (all or none), and
// writes the whole record back with one pwrite.  With `create`, missing
// records up to the one named are added as new records first.
ErrorOr<void> Set(const SetRequest& request);

struct NewRequest {
  std::string file;
  const RecordKindInfo* kind = nullptr;
  int64_t records = 0;
  bool replace = false;  // an existing file is refused unless this is set
};

ErrorOr<void> New(const NewRequest& request);

struct DemoRequest {
  std::string dir;
  std::optional<std::string> password;  // random 8 letters when not given
  std::optional<std::string> date;      // YYMMDD; today when not given
  std::optional<int> logon_minute;      // the current minute of the day when not given
  int node = 0;                         // where the sysop is on
  std::optional<int32_t> speed;         // 0 (local) on node 0, 38400 elsewhere when not given
  bool replace = false;                 // a folder holding host files is refused unless set
};

struct DemoResult {
  std::string sysop;
  std::string password;
};

ErrorOr<DemoResult> WriteDemo(const DemoRequest& request);

// Writes a whole file afresh (created or truncated) with one write per call.
ErrorOr<void> WriteNewFile(const std::string& path, std::string_view bytes);

}  // namespace korvash::hostkit
