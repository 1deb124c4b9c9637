/*
 * Maps DOS paths onto host directories and runs record, text and whole-file operations on the
 * result. ParseDriveMap turns a setting into drive letters and roots; the DosFs constructor hands
 * those roots to the Disk and works out the starting drive and directory. Operations given a DOS
 * name pass it through Resolve, which walks the host directories part by part with Find, and then
 * hand the host path to the Disk. The null device has no host path, so operations test for it
 * before they use one. Locate goes the other way, from a host path to a drive. LineReader is
 * separate: it cuts a ReadStream into lines, keeping its state between calls.
 */
#include "platform/dos/dos_fs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "base/text.h"

namespace korvash {
namespace {

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// NUL, NUL: and, as DOS takes them, NUL with any extension or a bare dot.
bool IsNulName(std::string_view part) {
  // "NUL:" needs its own test because the cut below is made only at a dot. "nul.txt" is cut to
  // "nul" and matches; "NULL" does not.
  if (EqualsIgnoringCase(part, "NUL:")) return true;
  return EqualsIgnoringCase(part.substr(0, part.find('.')), "NUL");
}

// Empty pieces are kept: "a;;b" gives three parts and an empty text gives one empty part, so
// callers must skip or guard against empties.
std::vector<std::string> SplitOn(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// An absolute host path without repeated or trailing slashes.
std::string SqueezeSlashes(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// A host path in lexical normal form: no empty parts, no ".", ".." taken
// back.  Used only to compare paths with the drive roots.
std::string NormalHostPath(std::string_view path) {
  // The parts are views into `path`; only the joined result is a copy. "/srv/./a/../c/" becomes
  // "/srv/c". Links are not looked at, so the result can differ from where the host would really
  // go.
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the top stays at the top, as on the host.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "/";
  std::string out;
  out.reserve(path.size() + 1);
  for (const std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out;
}

// The rest of `path` below `root` ("" for the root itself), or nothing when
// the root does not hold the path.  Both are in normal form.
std::optional<std::string_view> Below(std::string_view path, std::string_view root) {
  // The root "/" already ends in the slash that the general case looks for after the root, so it
  // is handled apart.
  if (root == "/") return path.substr(1);
  if (path == root) return std::string_view();
  // The slash after the root must be there: "/srv/cd" begins with "/srv/c" but is not below it.
  if (path.size() > root.size() && path.substr(0, root.size()) == root &&
      path[root.size()] == '/') {
    return path.substr(root.size() + 1);
  }
  return std::nullopt;
}

// Counts the names in a path rest: "" is 0, "work" is 1, "work/a" is 2.
size_t PartCount(std::string_view rest) {
  return rest.empty() ? 0 : 1 + std::count(rest.begin(), rest.end(), '/');
}

// What the null device gives to a reader: nothing.
class EmptyStream final : public ReadStream {
 public:
  ErrorOr<size_t> Read(std::span<uint8_t>) override { return size_t{0}; }
};

// Turns a record number, counted from 1, into a byte offset: record 3 of length 128 starts at 256.
// The division tests for overflow before the multiplication can happen. A length of 0 skips that
// test, which would divide by zero, and gives offset 0.
ErrorOr<int64_t> RecordOffset(int64_t record_number, size_t record_length) {
  if (record_number < 1) return Error::Message("record number must be 1 or more");
  auto length = static_cast<int64_t>(record_length);
  if (length > 0 && record_number - 1 > std::numeric_limits<int64_t>::max() / length) {
    return Error::Message("record number out of range");
  }
  return (record_number - 1) * length;
}

}  // namespace

// A colon cuts as well as the slashes, so "C:A.TXT" gives "A.TXT". A path that ends in a separator
// gives an empty name.
std::string_view DosLastPart(std::string_view dos_path) {
  const size_t cut = dos_path.find_last_of("\\/:");
  return cut == std::string_view::npos ? dos_path : dos_path.substr(cut + 1);
}

// Reads entries such as "C=/srv/c;D=/srv/d". Bad entries do not stop the loop: each is added to
// one message, so that a single error reports them all, and no map is returned if there was even
// one.
ErrorOr<DriveMap> ParseDriveMap(std::string_view text) {
  DriveMap map;
  std::string problems;
  auto complain = [&](std::string_view entry, std::string_view why) {
    problems += problems.empty() ? "KORVASH_DRIVES: cannot read entry \"" : "; entry \"";
    problems += entry;
    problems += "\" (";
    problems += why;
    problems += ")";
  };
  for (const auto& raw : SplitOn(text, ';')) {
    std::string_view entry = TrimBlanks(raw);
    if (entry.empty()) continue;
    size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      complain(entry, "expected LETTER=DIRECTORY");
      continue;
    }
    std::string_view letter = TrimBlanks(entry.substr(0, equals));
    std::string_view directory = TrimBlanks(entry.substr(equals + 1));
    if (letter.size() != 1 || !IsLetter(letter[0])) {
      complain(entry, "a drive is one letter, A to Z");
    } else if (directory.empty() || directory[0] != '/') {
      complain(entry, "the directory must be an absolute path");
    } else if (map.roots.count(AsciiUpper(letter[0])) != 0) {
      complain(entry, std::string("drive ") + AsciiUpper(letter[0]) + " is given twice");
    } else {
      map.roots[AsciiUpper(letter[0])] = SqueezeSlashes(directory);
    }
  }
  if (!problems.empty()) return Error::Message(std::move(problems));
  // Reached with no roots only when the text held nothing but blanks and semicolons; C: then
  // covers the whole host file system.
  if (map.roots.empty()) map.roots['C'] = "/";
  return map;
}

// The disk is kept by reference and must outlive this object. The roots go to KeepBeneath before
// the first lookup here, so even the first RealPath comes after the disk knows its limits.
DosFs::DosFs(Disk& disk, DriveMap drives, const std::string& host_cwd)
    : disk_(disk), drives_(std::move(drives)) {
  // Every name is looked up beneath its drive's directory by the disk
  // itself, so that no link swapped in between a look and the use leads off
  // the drive.
  std::vector<std::string> directories;
  for (const auto& [letter, root] : drives_.roots) {
    normal_roots_.emplace_back(letter, NormalHostPath(root));
    directories.push_back(normal_roots_.back().second);
    if (directories.back() == "/") holds_everything_ = true;
  }
  disk_.KeepBeneath(directories);
  // A root reached through a link gets a second entry under its real place, so that host paths
  // already resolved are recognised too. A root that cannot be resolved keeps only its configured
  // name and stays mapped.
  for (const auto& [letter, root] : drives_.roots) {
    auto real = disk_.RealPath(root);
    if (real.is_error()) continue;
    std::string normal = NormalHostPath(real.value());
    if (normal != NormalHostPath(root)) normal_roots_.emplace_back(letter, std::move(normal));
  }
  if (drives_.roots.empty()) return;
  // The fallback when the host's working directory lies on no drive: the first mapped drive, at
  // its root.
  drive_ = drives_.roots.begin()->first;
  directory_ = "\\";
  auto place = Locate(host_cwd);
  if (!place) return;
  drive_ = place->first;
  // Relative paths start from the host's own names (which may even hold a
  // backslash, which the DOS text of the directory could not tell apart).
  if (!place->second.empty()) cwd_parts_ = SplitOn(place->second, '/');
  // With C: on /srv/c and a working directory of /srv/c/work/data, the parts are "work" and "data"
  // and the text is "\work\data". At the drive's root the parts stay empty, since splitting an
  // empty rest would give one empty part.
  directory_.clear();
  for (const auto& part : cwd_parts_) directory_ += "\\" + part;
  if (directory_.empty()) directory_ = "\\";
}

// Picks the deepest root that holds the path, which is the one that leaves the fewest parts. With
// roots /srv and /srv/c, the path /srv/c/work leaves "c/work" (2) and "work" (1), so the second
// wins. On a tie the earlier entry stays.
std::optional<std::pair<char, std::string>> DosFs::LocateNormal(
    const std::string& host_path) const {
  std::optional<std::pair<char, std::string_view>> best;
  for (const auto& [letter, root] : normal_roots_) {
    auto rest = Below(host_path, root);
    if (rest && (!best || PartCount(*rest) < PartCount(best->second))) best.emplace(letter, *rest);
  }
  if (!best) return std::nullopt;
  return std::make_pair(best->first, std::string(best->second));
}

std::optional<std::pair<char, std::string>> DosFs::Locate(const std::string& host_path) const {
  // The path as written is tried first, which keeps the names the user knows and needs no disk
  // access. Only if no root holds that text are its links resolved and the real path tried.
  if (auto place = LocateNormal(NormalHostPath(host_path))) return place;
  auto real = disk_.RealPath(host_path);
  if (real.is_error()) return std::nullopt;
  return LocateNormal(NormalHostPath(real.value()));
}

std::optional<std::string> DosFs::DosNameOf(const std::string& host_path) const {
  auto place = Locate(host_path);
  if (!place) return std::nullopt;
  std::string name = std::string(1, place->first) + ":\\" + place->second;
  // The first three characters are the drive prefix, "C:\"; the rest "work/a.txt" then becomes
  // "work\a.txt".
  std::replace(name.begin() + 3, name.end(), '/', '\\');
  return name;
}

bool DosFs::Contains(const std::string& host_path) const {
  if (holds_everything_) return true;
  // Unlike Locate, this goes by the real path alone: a path whose text lies below a root may still
  // lead elsewhere through a link. A path that cannot be resolved counts as not contained.
  auto real = disk_.RealPath(host_path);
  return !real.is_error() && LocateNormal(NormalHostPath(real.value())).has_value();
}

// Looks up `name` in the directory `path` holds: the exact name when it
// exists, else the first (in byte order) that differs only in letter case.
// A name found is added to `path` ("/" and the host's spelling); a missing
// one leaves `path` as it was.
ErrorOr<std::optional<FileStatus>> DosFs::Find(std::string& path, std::string_view name) const {
  // Remembered so that a failed exact try can be undone before the directory itself is listed.
  const size_t directory_length = path.size();
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  auto exact = disk_.Stat(path);
  if (!exact.is_error()) return std::optional<FileStatus>(exact.value());
  path.resize(directory_length);
  const Error& e = exact.error();
  if (e.dos() == DosError::kPathNotFound) return Error::Dos(DosError::kPathNotFound, e.message());
  // Other errors, such as a refused access, go to the caller and are not taken for a missing name.
  // A name too long for the host goes on to the listing instead, and is simply missing when
  // nothing there matches.
  if (e.dos() != DosError::kFileNotFound && e.sys_errno() != ENAMETOOLONG) return exact.error();
  auto entries = disk_.List(path);
  if (entries.is_error()) {
    const Error& le = entries.error();
    if (le.dos() == DosError::kFileNotFound || le.dos() == DosError::kPathNotFound) {
      return Error::Dos(DosError::kPathNotFound, le.message());
    }
    return entries.release_error();
  }
  // The first match is the first in byte order because the disk's List returns its entries sorted.
  // For "readme" with both "README" and "Readme" present, "README" is taken.
  for (const DirEntry& entry : entries.value()) {
    if (EqualsIgnoringCase(entry.name, name)) {
      if (path.empty() || path.back() != '/') path += '/';
      path += entry.name;
      return std::optional<FileStatus>(entry.status);
    }
  }
  // A missing name is a success with no value, not an error: Resolve needs it for files that are
  // still to be created.
  return std::optional<FileStatus>();
}

// Works out drive and parts from the text alone, then walks the parts on the disk. A missing last
// part still resolves, with `exists` false and a host path at which it can be made; a missing or
// non-directory part before it is "path not found".
ErrorOr<ResolvedPath> DosFs::Resolve(std::string_view dos_path) const {
  if (dos_path.empty()) return Error::Dos(DosError::kFileNotFound, "no file name");
  if (dos_path.find('\0') != std::string_view::npos) {
    return Error::Dos(DosError::kFileNotFound, "invalid file name");
  }

  ResolvedPath result;
  result.drive = drive_;
  std::string_view rest = dos_path;
  if (rest.size() >= 2 && rest[1] == ':' && IsLetter(rest[0])) {
    result.drive = AsciiUpper(rest[0]);
    rest.remove_prefix(2);
  }
  auto root = drives_.roots.find(result.drive);
  if (root == drives_.roots.end()) {
    return Error::Dos(DosError::kPathNotFound,
                      std::string("drive ") + result.drive + ": is not mapped");
  }
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  // Noted now because the split below drops empty parts, and with them the sign that a directory
  // was meant.
  const bool trailing_separator = !rest.empty() && separator(rest.back());

  // The parts, "." and ".." applied as DOS applies them, by the text; '/'
  // is taken as '\'.
  std::vector<std::string_view> parts;
  // A path without a leading separator starts from the current directory, but only on the current
  // drive. No directory is kept for other drives, so "D:X" starts at the root of D: when C: is
  // current.
  if (rest.empty() || !separator(rest.front())) {
    if (result.drive == drive_) parts.assign(cwd_parts_.begin(), cwd_parts_.end());
  }
  for (size_t start = 0; start <= rest.size();) {
    size_t end = start;
    while (end < rest.size() && !separator(rest[end])) ++end;
    const std::string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the drive's root is dropped, so the text cannot climb above the root.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  const bool null_device = !parts.empty() && IsNulName(parts.back());
  // With the device name taken off, the parts left are all directories and are checked as such:
  // "WORK\NUL" needs WORK to exist.
  if (null_device) parts.pop_back();

  auto path_not_found = [&] {
    return Error::Dos(DosError::kPathNotFound, "path not found: " + std::string(dos_path));
  };
  // Names found by letter case are as long as the parts: one allocation each.
  std::string host;
  host.reserve(root->second.size() + directory_.size() + rest.size() + 2);
  host = root->second;
  std::string canonical;
  canonical.reserve(directory_.size() + rest.size() + 3);
  canonical += result.drive;
  canonical += ':';
  FileStatus status;
  status.is_directory = true;
  // The root itself has no part for the loop below to look up, so it is checked here.
  if (parts.empty() && !null_device) {
    auto st = disk_.Stat(host);
    if (st.is_error() || !st.value().is_directory) return path_not_found();
    status = st.value();
    canonical += "\\";
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    // When the path names the null device no part counts as last, so each one must be an existing
    // directory.
    const bool last = !null_device && i + 1 == parts.size();
    if (!last && IsNulName(parts[i])) return path_not_found();
    const size_t directory_length = host.size();
    auto found = TRY(Find(host, parts[i]));
    if (!last && (!found || !found->is_directory)) return path_not_found();
    if (found) {
      status = *found;
      result.exists = true;
    } else {
      // A new name is made in upper case: "new.txt" in /srv/c gives /srv/c/NEW.TXT. Only the root
      // "/" already ends in a slash.
      if (host.back() != '/') host += '/';
      for (char c : parts[i]) host += AsciiUpper(c);
      result.exists = false;
    }
    // The part as the host spells it (as Find added it), or as it is to be made.
    canonical += '\\';
    // Copies the part just added to `host`, without its slash. From "/srv/c" (length 6) index 6 is
    // the slash, so the copy starts at 7; from "/" (length 1) index 1 is already the name.
    canonical.append(host, directory_length + (host[directory_length] == '/' ? 1 : 0));
  }
  // A link that leads off the drive is missing to the disk, on the way as at
  // the end.  A link of a new name that leads nowhere is refused: a file
  // made through it would land wherever it points.
  if (!holds_everything_ && !parts.empty() && !null_device && !result.exists &&
      disk_.IsLink(host)) {
    return Error::Dos(DosError::kFileNotFound, "file not found: " + std::string(dos_path));
  }
  if (null_device) {
    // host_path is not set on this way out, so callers must test is_null_device first.
    result.is_null_device = true;
    result.exists = true;
    result.dos_path = "NUL";
    return result;
  }
  if (parts.empty()) result.exists = true;
  result.is_directory = result.exists && status.is_directory;
  // "A.TXT\" names an existing file as if it were a directory, which is refused.
  if (trailing_separator && result.exists && !result.is_directory) return path_not_found();
  result.host_path = std::move(host);
  result.dos_path = std::move(canonical);
  return result;
}

// Returns -1 when the path is missing and 0 when only the file is, so 0 does not tell an empty
// file from an absent one. The null device and directories give 0 too.
int32_t DosFs::FileSize(std::string_view dos_path) const {
  auto resolved = Resolve(dos_path);
  if (resolved.is_error()) return resolved.error().dos() == DosError::kPathNotFound ? -1 : 0;
  const ResolvedPath& path = resolved.value();
  if (path.is_null_device || !path.exists || path.is_directory) return 0;
  // DOS opens the file to learn its length: a file that cannot be opened
  // counts as absent.
  auto opened = disk_.ReadAt(path.host_path, 0, std::span<uint8_t>());
  if (opened.is_error()) return opened.error().dos() == DosError::kPathNotFound ? -1 : 0;
  auto st = disk_.Stat(path.host_path);
  if (st.is_error() || st.value().is_directory) return 0;
  // The size is capped before it is narrowed: a file of 3,000,000,000 bytes reports 2,147,483,647,
  // where a plain cast would give a negative number that could pass for an error.
  return static_cast<int32_t>(
      std::min<int64_t>(st.value().size, std::numeric_limits<int32_t>::max()));
}

ErrorOr<size_t> DosFs::ReadRecord(std::string_view dos_path, int64_t record_number,
                                  std::span<uint8_t> out) const {
  // Checked before the name is resolved, so that a bad record number is reported without touching
  // the disk. The offset is dropped here and worked out again in the overload below.
  TRY(RecordOffset(record_number, out.size()));
  return ReadRecord(TRY(Resolve(dos_path)), record_number, out);
}

ErrorOr<size_t> DosFs::ReadRecord(const ResolvedPath& path, int64_t record_number,
                                  std::span<uint8_t> out) const {
  // The buffer's size is the record length, so callers must pass a buffer of exactly one record or
  // the offset is wrong.
  int64_t offset = TRY(RecordOffset(record_number, out.size()));
  if (path.is_null_device) return size_t{0};
  return disk_.ReadAt(path.host_path, offset, out);
}

ErrorOr<void> DosFs::WriteRecord(std::string_view dos_path, int64_t record_number,
                                 std::span<const uint8_t> record) const {
  TRY(RecordOffset(record_number, record.size()));
  return WriteRecord(TRY(Resolve(dos_path)), record_number, record);
}

ErrorOr<void> DosFs::WriteRecord(const ResolvedPath& path, int64_t record_number,
                                 std::span<const uint8_t> record) const {
  // The record's size sets the offset, as for reading. `exists` is not tested because the disk's
  // WriteAt creates a missing file.
  int64_t offset = TRY(RecordOffset(record_number, record.size()));
  if (path.is_null_device) return {};
  return disk_.WriteAt(path.host_path, offset, record);
}

ErrorOr<int64_t> DosFs::RecordCount(std::string_view dos_path, int64_t record_length) const {
  if (record_length <= 0) return Error::Message("record length must be 1 or more");
  return RecordCount(TRY(Resolve(dos_path)), record_length);
}

ErrorOr<int64_t> DosFs::RecordCount(const ResolvedPath& path, int64_t record_length) const {
  if (record_length <= 0) return Error::Message("record length must be 1 or more");
  if (path.is_null_device || !path.exists) return int64_t{0};
  FileStatus st = TRY(disk_.Stat(path.host_path));
  // Whole records only: 300 bytes at length 128 make 2, and the 44 bytes left over are not
  // counted.
  return st.size / record_length;
}

// The bytes are passed on as they are, so `line` must bring its own line end. An empty one writes
// nothing but still creates the file.
ErrorOr<void> DosFs::AppendLine(std::string_view dos_path, std::span<const uint8_t> line) const {
  ResolvedPath path = TRY(Resolve(dos_path));
  if (path.is_null_device) return {};
  return disk_.AppendLine(path.host_path, line);
}

ErrorOr<std::unique_ptr<LineReader>> DosFs::OpenText(std::string_view dos_path) const {
  ResolvedPath path = TRY(Resolve(dos_path));
  // The null device reads as an empty text, so the reader's first Next returns false.
  if (path.is_null_device) return std::make_unique<LineReader>(std::make_unique<EmptyStream>());
  auto stream = TRY(disk_.OpenRead(path.host_path));
  return std::make_unique<LineReader>(std::move(stream));
}

// `exists` is not consulted: the disk creates with O_EXCL, which tests and creates in one step, so
// two callers cannot both succeed.
ErrorOr<void> DosFs::CreateNew(std::string_view dos_path) const {
  ResolvedPath path = TRY(Resolve(dos_path));
  if (path.is_null_device) return Error::Dos(DosError::kAccessDenied, "NUL is a device");
  return disk_.CreateNew(path.host_path);
}

// Creates the file if it is missing; one that is there is opened and closed with its contents
// kept.
ErrorOr<void> DosFs::Touch(std::string_view dos_path) const {
  ResolvedPath path = TRY(Resolve(dos_path));
  if (path.is_null_device) return {};
  return disk_.Touch(path.host_path);
}

ErrorOr<void> DosFs::Remove(std::string_view dos_path) const {
  ResolvedPath path = TRY(Resolve(dos_path));
  if (path.is_null_device) return Error::Dos(DosError::kAccessDenied, "NUL is a device");
  return disk_.Remove(path.host_path);
}

// --- LineReader ---

namespace {
constexpr size_t kLineChunk = 64 * 1024;
}

LineReader::LineReader(std::unique_ptr<ReadStream> stream) : stream_(std::move(stream)) {}

// Replaces the whole buffer, so it may be called only when everything in it has been consumed. End
// of file and errors are final: once either is noted, the stream is not read again.
bool LineReader::Fill() {
  if (eof_ || error_) return false;
  buffer_.resize(kLineChunk);
  auto n =
      stream_->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(buffer_.data()), buffer_.size()));
  pos_ = 0;
  if (n.is_error()) {
    // An empty buffer with pos_ at 0 makes later calls of Next come back here and get false,
    // instead of reading stale bytes.
    buffer_.clear();
    error_ = n.release_error();
    return false;
  }
  buffer_.resize(n.value());
  if (n.value() == 0) eof_ = true;
  return !eof_;
}

// Accepts CR, LF and CR LF as line ends and returns the line without them. A line longer than
// kMaxLine comes in several pieces, each returned as a line. pending_cr_ and cut_ live in the
// object because the byte they wait for may come in a later call or a later chunk.
bool LineReader::Next(std::string& line) {
  line.clear();
  for (;;) {
    // A last line without a line end is still returned. After a read error the result is false
    // even if part of a line was gathered.
    if (pos_ == buffer_.size() && !Fill()) return !error_ && !line.empty();
    char c = buffer_[pos_];
    const bool line_end = c == '\r' || c == '\n';
    // The CR has already ended its line, so a LF right after it belongs to that end. Without this,
    // "a\r\nb" would give an empty line between "a" and "b".
    if (pending_cr_) {
      pending_cr_ = false;
      if (c == '\n') {
        ++pos_;
        continue;
      }
    }
    if (cut_) {
      // A line end right after a full piece ends that piece, not an empty line.
      cut_ = false;
      if (line_end) {
        ++pos_;
        pending_cr_ = c == '\r';
        continue;
      }
    }
    // Also reached with nothing gathered, which is how an empty line is returned.
    if (line_end) {
      ++pos_;
      pending_cr_ = c == '\r';
      return true;
    }
    // `line` is never full here, since a full one is returned below, so at least one byte can be
    // taken and the loop moves on.
    size_t limit = std::min(buffer_.size(), pos_ + (kMaxLine - line.size()));
    // The first CR, then a LF before it: two scans of the library's.
    const char* from = buffer_.data() + pos_;
    const char* bound = from + (limit - pos_);
    if (const void* cr = std::memchr(from, '\r', static_cast<size_t>(bound - from))) {
      bound = static_cast<const char*>(cr);
    }
    // The search stops at the CR found above, so the nearer of the two wins: in "ab\ncd\r" the CR
    // is at 5, the LF at 2, and "ab" is taken.
    if (const void* lf = std::memchr(from, '\n', static_cast<size_t>(bound - from))) {
      bound = static_cast<const char*>(lf);
    }
    const size_t end = static_cast<size_t>(bound - buffer_.data());
    line.append(buffer_, pos_, end - pos_);
    // The line end is left in place for the next pass to consume. If the chunk ran out first, that
    // pass refills and goes on adding to the same line.
    pos_ = end;
    if (line.size() == kMaxLine) {
      cut_ = true;
      return true;
    }
  }
}

}  // namespace korvash
