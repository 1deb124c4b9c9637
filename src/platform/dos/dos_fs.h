// DOS paths over the host's file system.
//
// KORVASH_DRIVES maps drive letters to host directories ("C=/srv/bbs;D=/x").
// A DOS path is "X:\A\B", "\A\B" (current drive) or "A\B" (current
// directory); "/" is taken as "\", "." and ".." work and ".." never leaves a
// drive's root.  Each part is looked up without regard to letter case, an
// exact match first; a part that does not exist yet gets its upper-case
// name, as DOS stores names.  "NUL" and "NUL:" (in any directory, any case)
// are the null device; as on DOS the directories before it must exist
// ("C:\DIR\NUL" is the classic test for a directory).  A symbolic link
// works where what it leads to lies on a mapped drive; one that leads
// elsewhere, or nowhere, is treated as missing, so that no name reaches a
// file outside the drives.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/dos/disk.h"

namespace korvash {

struct DriveMap {
  // upper-case letter -> absolute host directory, no trailing '/' (the host's
  // root directory itself is "/")
  std::map<char, std::string> roots;
};

// Reads a KORVASH_DRIVES value: entries LETTER=DIRECTORY separated by ';',
// letters in either case, blanks around the parts ignored, empty entries
// skipped.  An empty or unset value gives C=/.  Every entry that cannot be
// read (no '=', not one letter, a directory that is not absolute, a letter
// given twice) is named in the error.
ErrorOr<DriveMap> ParseDriveMap(std::string_view text);

// The last part of a DOS path as written: after the last '\', '/' or the
// drive's colon (the whole text when it has none).
std::string_view DosLastPart(std::string_view dos_path);

struct ResolvedPath {
  bool is_null_device = false;
  std::string host_path;  // empty for the null device
  bool exists = false;    // the entry itself exists (file or directory; true for NUL)
  bool is_directory = false;
  char drive = 'C';
  std::string dos_path;  // the canonical "X:\A\B" form, upper case for parts that don't exist;
                         // "NUL" for the null device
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

  // Errors: kPathNotFound for an unmapped drive, a missing directory on the
  // way, or a file named with a trailing backslash (".." above the root is
  // not an error: it stays at the root); kFileNotFound for an empty name or
  // one holding a NUL byte; errors of the disk (an unreadable directory).
  // "X:" alone is the current directory of drive X: the working directory's
  // on its drive, the root on the others.
  ErrorOr<ResolvedPath> Resolve(std::string_view dos_path) const;
  // The DOS name of a host path on a mapped drive ("C:\DATA\BBS.LOG"), with
  // the host's spelling of each part; the deepest mapping wins.
  std::optional<std::string> DosNameOf(const std::string& host_path) const;
  // Whether an existing host path, links followed, lies on a mapped drive.
  bool Contains(const std::string& host_path) const;

  // FileSize: the size in bytes; 0 when the file cannot be opened (missing,
  // a directory, unreadable, the null device); -1 when a directory on the way
  // does not exist (DOS error 3) or the drive is not mapped.  Sizes above
  // 2,147,483,647 come out as 2,147,483,647, so that a present file never
  // looks missing.
  int32_t FileSize(std::string_view dos_path) const;

  // Record access, records numbered from 1 at offset (n - 1) * length, the
  // length being that of the span.  ReadRecord fills `out` and returns the
  // bytes read (fewer at the end of the file).  WriteRecord creates a missing
  // file and changes no byte outside the record.  The null device reads as
  // empty and takes every write.
  ErrorOr<size_t> ReadRecord(std::string_view dos_path, int64_t record_number,
                             std::span<uint8_t> out) const;
  ErrorOr<void> WriteRecord(std::string_view dos_path, int64_t record_number,
                            std::span<const uint8_t> record) const;
  // File length divided by record_length, rounded down; 0 for a missing file.
  ErrorOr<int64_t> RecordCount(std::string_view dos_path, int64_t record_length) const;
  // The same on a path resolved before, for a run of records of one file:
  // the host path is opened again for each record, so that a file put in
  // its place since is the one read or written.
  ErrorOr<size_t> ReadRecord(const ResolvedPath& path, int64_t record_number,
                             std::span<uint8_t> out) const;
  ErrorOr<void> WriteRecord(const ResolvedPath& path, int64_t record_number,
                            std::span<const uint8_t> record) const;
  ErrorOr<int64_t> RecordCount(const ResolvedPath& path, int64_t record_length) const;
  // Appends the bytes as they are (the caller adds CR LF) with one write.
  ErrorOr<void> AppendLine(std::string_view dos_path, std::span<const uint8_t> line) const;

  // The null device is an empty text; a directory is kAccessDenied.
  ErrorOr<std::unique_ptr<LineReader>> OpenText(std::string_view dos_path) const;
  ErrorOr<void> Touch(std::string_view dos_path) const;
  // Creates an empty file where nothing of that name (in any letter case)
  // is: an existing one gives EEXIST.  NUL is kAccessDenied.
  ErrorOr<void> CreateNew(std::string_view dos_path) const;
  // Removes a file; NUL and directories are kAccessDenied.
  ErrorOr<void> Remove(std::string_view dos_path) const;

 private:
  ErrorOr<std::optional<FileStatus>> Find(std::string& path, std::string_view name) const;
  // The drive that holds a host path (the deepest mapping) and the rest of
  // the path below its directory ("a/b", "" for the root).
  std::optional<std::pair<char, std::string>> Locate(const std::string& host_path) const;
  std::optional<std::pair<char, std::string>> LocateNormal(const std::string& host_path) const;

  Disk& disk_;
  DriveMap drives_;
  // The roots in normal form, drive by drive, then again the canonical
  // forms of those whose links lead elsewhere.
  std::vector<std::pair<char, std::string>> normal_roots_;
  bool holds_everything_ = false;  // a drive is the host's root
  char drive_ = 'C';
  std::string directory_ = "\\";
  std::vector<std::string> cwd_parts_;  // the host's names of directory_'s parts
};

// Lines of a text file: a line ends at CR LF, at CR or at LF; the end of the
// file ends the last line (an empty last line is not returned).  A line
// longer than kMaxLine bytes is returned in pieces of kMaxLine bytes (a line
// end right after a full piece ends that piece).  Every other byte, NUL and
// Ctrl-Z included, is part of the line.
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
  bool pending_cr_ = false;  // the last line ended at a CR: an LF next belongs to it
  bool cut_ = false;         // the last piece was cut at kMaxLine
  std::optional<Error> error_;
};

}  // namespace korvash
