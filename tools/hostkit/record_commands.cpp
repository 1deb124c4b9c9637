// show, set and new: record files read and written one record at a time,
// with pread and pwrite, never in append mode.
#include <fcntl.h>

#include <fmt/format.h>

#include "hostkit.h"
#include "platform/posix/files.h"

namespace korvash::hostkit {

namespace {

// A descriptor closed when the object goes.
class OpenFile {
 public:
  // Takes over the descriptor. Since TRY returns early on an error, the destructor is what closes
  // the file on those paths as well.
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { sys::Close(fd_); }
  // A copy would close the same descriptor a second time, perhaps after the number had been given
  // to another file.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// For trouble with a file's contents or with the request, as opposed to a failed system call. The
// message begins with the file name.
Error FileError(const std::string& file, const std::string& what) {
  return Error::Dos(DosError::kInvalidData, fmt::format("{}: {}", file, what));
}

// A folder can be opened read-only without an error, so it is turned away here before its size is
// taken for a length in records.
ErrorOr<int64_t> FileLength(int fd) {
  struct stat st = TRY(sys::Fstat(fd));
  if (S_ISDIR(st.st_mode)) return Error::FromErrno(EISDIR, "fstat");
  return static_cast<int64_t>(st.st_size);
}

// More new records than any host keeps is taken as a typing error.
constexpr int64_t kMaxNewRecords = 1000000;

std::string RecordCountText(int64_t count) {
  return count == 1 ? "1 record" : fmt::format("{} records", count);
}

}  // namespace

ErrorOr<ShowResult> Show(const ShowRequest& request) {
  const RecordKindInfo& kind = *request.kind;
  int fd = TRY(sys::Open(request.file, O_RDONLY));
  OpenFile file(fd);
  int64_t length = TRY(FileLength(fd));
  auto size = static_cast<int64_t>(kind.size);
  // Rounds down, so a partial record at the end is not counted: 250 bytes with a record size of
  // 100 give 2 records and 50 bytes over.
  int64_t count = length / size;

  // With an empty file last is 0, so the loop does not run and the text stays empty.
  int64_t first = 1;
  int64_t last = count;
  if (request.record) {
    if (*request.record > count) {
      return FileError(request.file, fmt::format("has {}; there is no record {}",
                                                 RecordCountText(count), *request.record));
    }
    first = last = *request.record;
  }

  ShowResult result;
  std::vector<uint8_t> record(kind.size);
  for (int64_t n = first; n <= last; ++n) {
    // Record numbers start at 1, so record 3 begins at 2 * size. A short read is possible although
    // the count was checked, because the file may have shrunk since its length was taken.
    size_t got = TRY(sys::Pread(fd, record.data(), record.size(), (n - 1) * size));
    if (got != record.size()) {
      return FileError(request.file, fmt::format("record {} ends early", n));
    }
    result.text += fmt::format("[record {}]\n", n);
    for (const FieldInfo& field : kind.fields) {
      result.text +=
          fmt::format("{} = {}\n", field.name, FormatField(record, field, request.reveal));
    }
  }
  // Only a listing of the whole file mentions leftover bytes; a request for one record does not.
  if (length % size != 0 && !request.record) {
    result.warning = fmt::format("{}: {} bytes at the end do not make a whole {}-byte record",
                                 request.file, length % size, kind.size);
  }
  return result;
}

ErrorOr<void> Set(const SetRequest& request) {
  const RecordKindInfo& kind = *request.kind;
  // Every assignment is checked before the file is touched.
  std::vector<std::pair<const FieldInfo*, std::string>> changes;
  // Resolves the field names before the file is opened; the values are converted later, by
  // SetFieldFromText. A field named twice is set twice, in the order given.
  for (const auto& [name, value] : request.assignments) {
    const FieldInfo* field = FindField(kind.fields, name);
    if (field == nullptr) {
      std::string names;
      for (const FieldInfo& f : kind.fields)
        names += (names.empty() ? "" : ", ") + std::string(f.name);
      return Error::Dos(DosError::kInvalidData, fmt::format("{} has no field {} (fields: {})",
                                                            kind.file_name, name, names));
    }
    changes.emplace_back(field, value);
  }

  // There is no O_TRUNC, so with create an existing file keeps its records.
  int flags = O_RDWR | (request.create ? O_CREAT : 0);
  int fd = TRY(sys::Open(request.file, flags));
  OpenFile file(fd);
  int64_t length = TRY(FileLength(fd));
  auto size = static_cast<int64_t>(kind.size);
  int64_t count = length / size;

  std::vector<uint8_t> bytes;
  int64_t write_from;  // the record number the write begins with
  // Either branch leaves bytes holding whole records with the named one last, and write_from
  // naming the first of them.
  if (request.record <= count) {
    bytes.resize(kind.size);
    size_t got = TRY(sys::Pread(fd, bytes.data(), bytes.size(), (request.record - 1) * size));
    if (got != bytes.size()) {
      return FileError(request.file, fmt::format("record {} ends early", request.record));
    }
    write_from = request.record;
  } else if (request.create) {
    // Limits the records added, not the size of the file, and does so before memory is set aside
    // for them.
    if (request.record - count > kMaxNewRecords) {
      return FileError(request.file,
                       fmt::format("will not add more than {} records at once", kMaxNewRecords));
    }
    // New records from the first missing one up to the one named, all in
    // the one write.
    write_from = count + 1;
    // With 3 records in the file and record 5 named, this holds two records, 4 and 5, and the
    // write starts at 3 * size. Leftover bytes after record 3 would be written over.
    bytes.resize(static_cast<size_t>((request.record - count) * size));
    for (int64_t n = write_from; n <= request.record; ++n) {
      kind.fill_new(std::span<uint8_t>(bytes).subspan(static_cast<size_t>((n - write_from) * size),
                                                      kind.size));
    }
  } else {
    return FileError(request.file, fmt::format("has {}; there is no record {} (--create adds it)",
                                               RecordCountText(count), request.record));
  }

  // The assignments go to the named record alone; the records added before it stay as fill_new
  // made them.
  std::span<uint8_t> target = std::span<uint8_t>(bytes).last(kind.size);
  for (const auto& [field, value] : changes) {
    auto set = SetFieldFromText(target, *field, value);
    // Nothing has been written yet, so a refused value drops the assignments before it as well.
    if (set.is_error()) return set.release_error();
  }
  TRY(sys::PwriteWhole(fd, bytes.data(), bytes.size(), (write_from - 1) * size));
  return {};
}

ErrorOr<void> New(const NewRequest& request) {
  const RecordKindInfo& kind = *request.kind;
  // Must come before the open, which with replace would already have emptied the existing file.
  if (request.records > kMaxNewRecords) {
    return FileError(request.file,
                     fmt::format("will not make more than {} records", kMaxNewRecords));
  }
  // O_EXCL makes the open itself fail when the file exists, so no other process can create it
  // between a test and the open.
  int flags = O_WRONLY | O_CREAT | (request.replace ? O_TRUNC : O_EXCL);
  // Held back from TRY so that EEXIST can get a message naming --force; other errors pass through
  // the TRY below.
  auto opened = sys::Open(request.file, flags);
  if (opened.is_error() && opened.error().sys_errno() == EEXIST) {
    return FileError(request.file, "exists already (--force replaces it)");
  }
  int fd = TRY(std::move(opened));
  OpenFile file(fd);
  std::vector<uint8_t> bytes(static_cast<size_t>(request.records) * kind.size);
  for (int64_t n = 0; n < request.records; ++n) {
    kind.fill_new(std::span<uint8_t>(bytes).subspan(static_cast<size_t>(n) * kind.size, kind.size));
  }
  // With zero records the open has already done the work, and the file is left empty.
  if (!bytes.empty()) TRY(sys::PwriteWhole(fd, bytes.data(), bytes.size(), 0));
  return {};
}

ErrorOr<void> WriteNewFile(const std::string& path, std::string_view bytes) {
  // Old contents are gone once the open succeeds, so a write that fails afterwards leaves the file
  // empty or cut short.
  int fd = TRY(sys::Open(path, O_WRONLY | O_CREAT | O_TRUNC));
  OpenFile file(fd);
  TRY(sys::WriteAll(fd, bytes.data(), bytes.size()));
  return {};
}

}  // namespace korvash::hostkit
