// The host's file system as the program sees it, on host paths.
//
// Disk is the one door to files: PosixDisk (disk_posix.cpp) goes to the real
// file system, FakeDisk (disk_fake.h) keeps files in memory for unit tests.
// Every operation opens, does one thing and closes again; nothing is locked
// and no descriptor stays open between calls (ReadStream and WriteStream are
// the exception, for a file shown or copied as a whole).
//
// Only regular files are opened: a directory gives EISDIR (kAccessDenied), as
// DOS cannot open a directory as a file, and a FIFO, socket or device gives
// kAccessDenied without ever blocking.  New files get mode 0666 less the
// umask.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/posix/files.h"

namespace korvash {

struct FileStatus {
  bool is_directory = false;
  int64_t size = 0;           // bytes; 0 for a directory
  int64_t mtime_seconds = 0;  // seconds since the epoch
};

struct DirEntry {
  std::string name;   // the host's name, whole
  FileStatus status;  // of what a symbolic link leads to
  bool is_link = false;
};

class ReadStream {
 public:
  virtual ~ReadStream() = default;
  // Up to out.size() bytes; 0 at the end of the file.
  virtual ErrorOr<size_t> Read(std::span<uint8_t> out) = 0;
};

class WriteStream {
 public:
  virtual ~WriteStream() = default;
  virtual ErrorOr<void> Write(std::span<const uint8_t> bytes) = 0;
  // Flushes and closes; the first error of the stream's life is reported here.
  virtual ErrorOr<void> Close() = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // Errors carry the DOS class: kFileNotFound when the last part is missing,
  // kPathNotFound when a directory on the way is missing or is not one.
  virtual ErrorOr<FileStatus> Stat(const std::string& path) = 0;
  // Stat for a caller that only asks whether something is there: a missing
  // path may come as ENOENT without its DOS class looked up (a look at the
  // directory on the way fewer).
  virtual ErrorOr<FileStatus> StatWhether(const std::string& path) { return Stat(path); }
  // The entries of a directory without "." and "..", sorted by name (byte
  // order).  Entries that vanish while listed (or dangling links) are left out.
  virtual ErrorOr<std::vector<DirEntry>> List(const std::string& directory) = 0;

  virtual ErrorOr<std::unique_ptr<ReadStream>> OpenRead(const std::string& path) = 0;
  // Creates or truncates (append = false) or appends to (append = true).
  virtual ErrorOr<std::unique_ptr<WriteStream>> OpenWrite(const std::string& path, bool append) = 0;

  // One record: open, pread at offset, close.  Returns the bytes read (fewer
  // than asked at the end of the file).
  virtual ErrorOr<size_t> ReadAt(const std::string& path, int64_t offset,
                                 std::span<uint8_t> out) = 0;
  // One record: open read-write (created when missing, never with O_APPEND),
  // one pwrite of the whole span at offset, close.  A short write is an error
  // (kDiskFull), and what it added beyond the old end of the file is cut off
  // again, so that no partial record is left behind.
  virtual ErrorOr<void> WriteAt(const std::string& path, int64_t offset,
                                std::span<const uint8_t> bytes) = 0;
  // One line: open in append mode (created when missing), a single write of
  // the whole line, close.  A short write is reported, never completed, and
  // the piece it wrote is cut off again (unless another writer has appended
  // after it), so that no torn line is left behind.
  virtual ErrorOr<void> AppendLine(const std::string& path, std::span<const uint8_t> line) = 0;

  // Creates the file empty; fails with EEXIST when anything
  // of that name is there already, a link too (never followed).
  virtual ErrorOr<void> CreateNew(const std::string& path) = 0;
  // Creates the file empty when it is missing; an existing file is kept.
  virtual ErrorOr<void> Touch(const std::string& path) = 0;
  virtual ErrorOr<void> Remove(const std::string& path) = 0;
  // Fails with EXDEV when the two are on different file systems.
  virtual ErrorOr<void> Rename(const std::string& from, const std::string& to) = 0;
  // Bytes free to the program on the file system that holds the path.
  virtual ErrorOr<int64_t> FreeSpace(const std::string& path) = 0;
  // The canonical form of an existing path (links followed); a disk without
  // links gives the path back as it is.
  virtual ErrorOr<std::string> RealPath(const std::string& path) { return path; }
  // Whether the path's last part is a symbolic link (one that leads nowhere
  // too); false on a disk without links.
  virtual bool IsLink(const std::string& /*path*/) { return false; }

  // From now on every path below one of these directories (absolute, in
  // normal form) is resolved beneath the deepest of them: a symbolic link
  // that leads out of it, whenever it was put there, is taken as missing
  // (kFileNotFound, or kPathNotFound on the way), as is ".." above it.  A
  // disk without links has nothing to keep.
  virtual void KeepBeneath(const std::vector<std::string>& /*directories*/) {}

  // A descriptor of a regular file for a child's standard stream, opened as
  // the other operations open files (beneath its drive), with `flags`
  // (O_RDONLY, or O_WRONLY | O_CREAT with O_TRUNC or O_APPEND), blocking and
  // close-on-exec; the caller closes it.  A disk without descriptors cannot.
  virtual ErrorOr<int> OpenForChild(const std::string& path, int /*flags*/) {
    return Error::Message("open " + path + ": this disk has no descriptors");
  }
};

// The real file system.  `openat2` is how a path is asked of the kernel
// beneath its drive (see sys::OpenBeneath): tests hand it one that fails
// with ENOSYS to run the walk that serves a kernel without openat2.
std::unique_ptr<Disk> MakePosixDisk(sys::Openat2Call openat2 = sys::KernelOpenat2);

}  // namespace korvash
