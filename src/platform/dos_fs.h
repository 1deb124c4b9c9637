// DOS paths over the host's file system.
//
// KORVASH_DRIVES maps drive letters to host directories ("C=/srv/bbs;D=/x").
// A DOS path is "X:\A\B", "\A\B" (current drive) or "A\B" (current
// directory); "/" is taken as "\", "." and ".." work and ".." never leaves a
// drive's root.  Each part is looked up without regard to letter case, an
// exact match first; a part that does not exist yet gets its upper-case
// name, as DOS stores names.  "NUL" and "NUL:" (in any directory, any case)
// are the null device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/disk.h"
#include "platform/result.h"

namespace korvash {

struct DriveMap {
  std::map<char, std::string> roots;  // upper-case letter -> host directory, no trailing '/'
};

// Reads a KORVASH_DRIVES value; an empty or unset value gives C=/.  Entries
// that cannot be read are reported in the error.
ErrorOr<DriveMap> ParseDriveMap(std::string_view text);

struct ResolvedPath {
  bool is_null_device = false;
  std::string host_path;  // empty for the null device
  bool exists = false;    // the entry itself exists (file or directory)
  bool is_directory = false;
  char drive = 'C';
  std::string dos_path;  // the canonical "X:\A\B" form, upper case for parts that don't exist
};

class LineReader;

class DosFs {
 public:
  // The current drive and directory are those of host_cwd: the mapped drive
  // whose directory holds it (the deepest mapping wins); when no drive holds
  // it, the first drive's root.
  DosFs(Disk& disk, DriveMap drives, const std::string& host_cwd);

  Disk& disk() { return disk_; }
  const DriveMap& drives() const { return drives_; }
  char current_drive() const { return drive_; }
  // "\" or "\A\B" on the current drive.
  const std::string& current_directory() const { return directory_; }

  // Errors: kPathNotFound for an unmapped drive or a missing directory on the
  // way (also ".." above the root is not an error: it stays at the root).
  ErrorOr<ResolvedPath> Resolve(std::string_view dos_path) const;
  // The DOS name of a host path on a mapped drive ("C:\DATA\BBS.LOG").
  std::optional<std::string> DosNameOf(const std::string& host_path) const;

  // FileSize: the size in bytes; 0 when the file cannot be opened (missing,
  // a directory, unreadable, the null device); -1 when a directory on the way
  // does not exist (DOS error 3).
  int32_t FileSize(std::string_view dos_path) const;

  // Record access, records numbered from 1.  ReadRecord fills `out` and
  // returns the bytes read (fewer at the end of the file).
  ErrorOr<size_t> ReadRecord(std::string_view dos_path, int64_t record_number,
                             std::span<uint8_t> out) const;
  ErrorOr<void> WriteRecord(std::string_view dos_path, int64_t record_number,
                            std::span<const uint8_t> record) const;
  // File length divided by record_length, rounded down; 0 for a missing file.
  ErrorOr<int64_t> RecordCount(std::string_view dos_path, int64_t record_length) const;
  // Appends the bytes as they are (the caller adds CR LF) with one write.
  ErrorOr<void> AppendLine(std::string_view dos_path, std::span<const uint8_t> line) const;

  ErrorOr<std::unique_ptr<LineReader>> OpenText(std::string_view dos_path) const;
  ErrorOr<void> Touch(std::string_view dos_path) const;
  ErrorOr<void> Remove(std::string_view dos_path) const;

 private:
  Disk& disk_;
  DriveMap drives_;
  char drive_ = 'C';
  std::string directory_ = "\\";
};

// Lines of a text file: a line ends at CR LF, at CR or at LF; the end of the
// file ends the last line (an empty last line is not returned).  A line
// longer than kMaxLine bytes is returned in pieces of kMaxLine bytes.
class LineReader {
 public:
  static constexpr size_t kMaxLine = 32767;
  explicit LineReader(std::unique_ptr<ReadStream> stream);
  // False at the end of the file or on a read error (error() tells).
  bool Next(std::string& line);
  const std::optional<Error>& error() const { return error_; }

 private:
  bool Fill();
  std::unique_ptr<ReadStream> stream_;
  std::string buffer_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool pending_cr_ = false;
  std::optional<Error> error_;
};

}  // namespace korvash
