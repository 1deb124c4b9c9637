// The real file system behind the Disk interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/dos/disk.h"
#include "platform/posix/files.h"

namespace korvash {
namespace {

constexpr size_t kStreamBuffer = 64 * 1024;

// Every open of a file goes through here: never a controlling terminal, never
// blocking on a FIFO.  O_NONBLOCK changes nothing for a regular file.
constexpr int kOpenFlags = O_NOCTTY | O_NONBLOCK;

FileStatus StatusOf(const struct stat& st) {
  FileStatus status;
  status.is_directory = S_ISDIR(st.st_mode);
  status.size = status.is_directory ? 0 : static_cast<int64_t>(st.st_size);
  status.mtime_seconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return status;
}

// ENOENT means "file not found" only when the directory that should hold the
// file is there; otherwise the path itself is missing (DOS error 3).
Error Classify(Error error, const std::string& path) {
  if (error.sys_errno() != ENOENT) return error;
  auto parent = sys::Stat(HostParentOf(path));
  if (parent.is_error() || !S_ISDIR(parent.value().st_mode)) {
    return Error(ENOENT, DosError::kPathNotFound, error.message());
  }
  return error;
}

// Opens a regular file; anything else is refused (and closed again).
ErrorOr<int> OpenRegular(const std::string& path, int flags) {
  auto opened = sys::Open(path, flags | kOpenFlags, 0666);
  if (opened.is_error()) return Classify(opened.release_error(), path);
  int fd = opened.value();
  auto st = sys::Fstat(fd);
  if (st.is_error()) {
    sys::Close(fd);
    return st.release_error();
  }
  if (S_ISDIR(st.value().st_mode)) {
    sys::Close(fd);
    return Error::FromErrno(EISDIR, "open " + path);
  }
  if (!S_ISREG(st.value().st_mode)) {
    sys::Close(fd);
    return Error(0, DosError::kAccessDenied, "open " + path + ": not a regular file");
  }
  return fd;
}

// Closes and reports a close error unless an earlier error is to be reported.
ErrorOr<void> Finish(int fd, ErrorOr<void> result) {
  auto closed = sys::CloseChecked(fd);
  if (result.is_error()) return result;
  return closed;
}

class PosixReadStream final : public ReadStream {
 public:
  explicit PosixReadStream(int fd) : fd_(fd) {}
  ~PosixReadStream() override { sys::Close(fd_); }

  ErrorOr<size_t> Read(std::span<uint8_t> out) override {
    if (out.empty()) return size_t{0};
    if (pos_ == filled_) {
      // A large request bypasses the buffer.
      if (out.size() >= kStreamBuffer) return sys::Read(fd_, out.data(), out.size());
      if (buffer_.empty()) buffer_.resize(kStreamBuffer);
      filled_ = TRY(sys::Read(fd_, buffer_.data(), buffer_.size()));
      pos_ = 0;
      if (filled_ == 0) return size_t{0};
    }
    size_t n = std::min(out.size(), filled_ - pos_);
    std::memcpy(out.data(), buffer_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  int fd_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t filled_ = 0;
};

class PosixWriteStream final : public WriteStream {
 public:
  PosixWriteStream(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
    buffer_.reserve(kStreamBuffer);
  }
  ~PosixWriteStream() override {
    if (fd_ >= 0) (void)Close();
  }

  ErrorOr<void> Write(std::span<const uint8_t> bytes) override {
    if (fd_ < 0) return Error::FromErrno(EBADF, "write " + path_);
    if (failure_) return *failure_;
    if (buffer_.size() + bytes.size() > kStreamBuffer) {
      TRY(Remember(Flush()));
      if (bytes.size() >= kStreamBuffer) {
        return Remember(sys::WriteAll(fd_, bytes.data(), bytes.size()));
      }
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }

  ErrorOr<void> Close() override {
    if (fd_ < 0) return Error::FromErrno(EBADF, "close " + path_);
    if (!failure_) (void)Remember(Flush());
    auto closed = sys::CloseChecked(fd_);
    fd_ = -1;
    if (failure_) return *failure_;
    return closed;
  }

 private:
  ErrorOr<void> Flush() {
    if (buffer_.empty()) return {};
    auto written = sys::WriteAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return written;
  }
  ErrorOr<void> Remember(ErrorOr<void> result) {
    if (result.is_error() && !failure_) {
      const Error& e = result.error();
      failure_ = Error(e.sys_errno(), e.dos(), e.message() + " (" + path_ + ")");
      return *failure_;
    }
    return result;
  }

  int fd_;
  std::string path_;
  std::vector<uint8_t> buffer_;
  std::optional<Error> failure_;
};

class PosixDisk final : public Disk {
 public:
  ErrorOr<FileStatus> Stat(const std::string& path) override {
    auto st = sys::Stat(path);
    if (st.is_error()) return Classify(st.release_error(), path);
    return StatusOf(st.value());
  }

  ErrorOr<std::vector<DirEntry>> List(const std::string& directory) override {
    auto names = sys::ListDirectory(directory);
    if (names.is_error()) return Classify(names.release_error(), directory);
    std::vector<DirEntry> entries;
    entries.reserve(names.value().size());
    std::string prefix = directory == "/" ? "/" : directory + "/";
    for (auto& name : names.value()) {
      // A link is followed (and left out when it leads nowhere); the entry
      // says it was one.
      auto st = sys::Lstat(prefix + name.name);
      if (st.is_error()) continue;
      const bool is_link = S_ISLNK(st.value().st_mode);
      if (is_link) {
        st = sys::Stat(prefix + name.name);
        if (st.is_error()) continue;
      }
      entries.push_back({std::move(name.name), StatusOf(st.value()), is_link});
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
  }

  ErrorOr<std::unique_ptr<ReadStream>> OpenRead(const std::string& path) override {
    int fd = TRY(OpenRegular(path, O_RDONLY));
    return std::unique_ptr<ReadStream>(std::make_unique<PosixReadStream>(fd));
  }

  ErrorOr<std::unique_ptr<WriteStream>> OpenWrite(const std::string& path, bool append) override {
    int fd = TRY(OpenRegular(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC)));
    return std::unique_ptr<WriteStream>(std::make_unique<PosixWriteStream>(fd, path));
  }

  ErrorOr<size_t> ReadAt(const std::string& path, int64_t offset, std::span<uint8_t> out) override {
    if (offset < 0) return Error::FromErrno(EINVAL, "read " + path);
    int fd = TRY(OpenRegular(path, O_RDONLY));
    auto n = sys::Pread(fd, out.data(), out.size(), offset);
    sys::Close(fd);
    if (n.is_error()) return n.release_error();
    return n.value();
  }

  ErrorOr<void> WriteAt(const std::string& path, int64_t offset,
                        std::span<const uint8_t> bytes) override {
    if (offset < 0 ||
        static_cast<uint64_t>(offset) > std::numeric_limits<int64_t>::max() - bytes.size()) {
      return Error::FromErrno(EINVAL, "write " + path);
    }
    // Read-write and never O_APPEND: with O_APPEND Linux's pwrite ignores the
    // offset and adds the record at the end.
    int fd = TRY(OpenRegular(path, O_RDWR | O_CREAT));
    auto st = sys::Fstat(fd);
    if (st.is_error()) return Finish(fd, st.release_error());
    int64_t old_size = st.value().st_size;
    auto written = sys::PwriteWhole(fd, bytes.data(), bytes.size(), offset);
    if (written.is_error()) {
      // A partial record at the end would look like a record to the next
      // reader: cut the file back to where it ended.
      if (offset + static_cast<int64_t>(bytes.size()) > old_size) {
        (void)sys::Ftruncate(fd, old_size);
      }
      const Error& e = written.error();
      return Finish(fd, Error(e.sys_errno(), e.dos(), "write " + path + ": " + e.message()));
    }
    return Finish(fd, {});
  }

  ErrorOr<void> AppendLine(const std::string& path, std::span<const uint8_t> line) override {
    int fd = TRY(OpenRegular(path, O_WRONLY | O_APPEND | O_CREAT));
    if (line.empty()) return Finish(fd, {});
    // Exactly one write(): other nodes append to the same file, and a second
    // write to finish a short one would land among their lines.
    auto written = sys::WriteOnce(fd, line.data(), line.size());
    if (written.is_error()) {
      const Error& e = written.error();
      return Finish(fd, Error(e.sys_errno(), e.dos(), "append " + path + ": " + e.message()));
    }
    if (written.value() != line.size()) {
      // A piece of a line would be completed by the next line anyone
      // appends: cut the file back to where this line began, unless another
      // writer has appended after it meanwhile.
      auto end = sys::CurrentOffset(fd);
      auto st = sys::Fstat(fd);
      if (!end.is_error() && !st.is_error() && st.value().st_size == end.value()) {
        (void)sys::Ftruncate(fd, end.value() - static_cast<int64_t>(written.value()));
      }
      return Finish(fd,
                    Error(ENOSPC, DosError::kDiskFull,
                          "append " + path + ": short write (" + std::to_string(written.value()) +
                              " of " + std::to_string(line.size()) + " bytes)"));
    }
    return Finish(fd, {});
  }

  ErrorOr<void> CreateNew(const std::string& path) override {
    auto opened = sys::Open(path, O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0666);
    if (opened.is_error()) return Classify(opened.release_error(), path);
    return Finish(opened.value(), {});
  }

  ErrorOr<void> Touch(const std::string& path) override {
    int fd = TRY(OpenRegular(path, O_WRONLY | O_CREAT));
    return Finish(fd, {});
  }

  ErrorOr<void> Remove(const std::string& path) override {
    auto removed = sys::Unlink(path);
    if (removed.is_error()) return Classify(removed.release_error(), path);
    return {};
  }

  ErrorOr<void> Rename(const std::string& from, const std::string& to) override {
    auto renamed = sys::Rename(from, to);
    if (renamed.is_error()) {
      Error e = renamed.release_error();
      if (e.sys_errno() == ENOENT && sys::Stat(from).is_error()) return Classify(e, from);
      return Classify(e, to);
    }
    return {};
  }

  ErrorOr<int64_t> FreeSpace(const std::string& path) override {
    auto st = sys::Statvfs(path);
    if (st.is_error()) return Classify(st.release_error(), path);
    uint64_t bytes = static_cast<uint64_t>(st.value().f_bavail) * st.value().f_frsize;
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(std::min(bytes, kMax));
  }

  bool IsLink(const std::string& path) override {
    auto st = sys::Lstat(path);
    return !st.is_error() && S_ISLNK(st.value().st_mode);
  }

  ErrorOr<std::string> RealPath(const std::string& path) override {
    auto real = sys::RealPath(path);
    if (real.is_error()) return Classify(real.release_error(), path);
    return real.release_value();
  }
};

}  // namespace

std::unique_ptr<Disk> MakePosixDisk() {
  return std::make_unique<PosixDisk>();
}

}  // namespace korvash
