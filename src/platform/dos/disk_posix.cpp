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
  explicit PosixDisk(sys::Openat2Call openat2) : openat2_(openat2) {}
  ~PosixDisk() override {
    for (Tree& tree : trees_) sys::Close(tree.fd);
  }

  void KeepBeneath(const std::vector<std::string>& directories) override {
    for (Tree& tree : trees_) sys::Close(tree.fd);
    trees_.clear();
    for (const std::string& directory : directories) {
      Tree tree;
      tree.names.push_back(directory);
      // A link on the way to the drive itself is the owner's choice: an
      // absolute link that names its real place counts as below it too.
      if (auto real = sys::RealPath(directory); !real.is_error() && real.value() != directory) {
        tree.names.push_back(real.release_value());
      }
      trees_.push_back(std::move(tree));
    }
    // The deepest first, so that the first that holds a path is the one.
    std::stable_sort(trees_.begin(), trees_.end(), [](const Tree& a, const Tree& b) {
      return a.names.front().size() > b.names.front().size();
    });
  }

  ErrorOr<FileStatus> Stat(const std::string& path) override {
    auto st = StatPath(path, true);
    if (st.is_error()) return Classify(st.release_error(), path);
    return StatusOf(st.value());
  }

  ErrorOr<FileStatus> StatWhether(const std::string& path) override {
    auto st = StatPath(path, true);
    if (st.is_error()) return st.release_error();
    return StatusOf(st.value());
  }

  ErrorOr<std::vector<DirEntry>> List(const std::string& directory) override {
    auto opened = OpenPath(directory, O_RDONLY | O_DIRECTORY | kOpenFlags);
    if (opened.is_error()) return Classify(opened.release_error(), directory);
    const int dir = opened.value();
    auto names = sys::ListDirectoryAt(dir);
    if (names.is_error()) {
      sys::Close(dir);
      return Classify(names.release_error(), directory);
    }
    std::vector<DirEntry> entries;
    entries.reserve(names.value().size());
    std::string prefix = directory == "/" ? "/" : directory + "/";
    for (auto& name : names.value()) {
      // A link is followed (and left out when it leads nowhere, or off the
      // drive); the entry says it was one.
      auto st = sys::FstatAt(dir, name.name, false);
      if (st.is_error()) continue;
      const bool is_link = S_ISLNK(st.value().st_mode);
      if (is_link) {
        st = StatPath(prefix + name.name, true);
        if (st.is_error()) continue;
      }
      entries.push_back({std::move(name.name), StatusOf(st.value()), is_link});
    }
    sys::Close(dir);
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
    auto opened = OpenPath(path, O_WRONLY | O_CREAT | O_EXCL | kOpenFlags);
    if (opened.is_error()) return Classify(opened.release_error(), path);
    return Finish(opened.value(), {});
  }

  ErrorOr<void> Touch(const std::string& path) override {
    int fd = TRY(OpenRegular(path, O_WRONLY | O_CREAT));
    return Finish(fd, {});
  }

  ErrorOr<void> Remove(const std::string& path) override {
    auto parent = OpenParent(path);
    if (parent.is_error()) return Classify(parent.release_error(), path);
    auto removed = sys::UnlinkAt(parent.value(), LastPart(path));
    sys::Close(parent.value());
    if (removed.is_error()) {
      return Classify(Error::FromErrno(removed.error().sys_errno(), "unlink " + path), path);
    }
    return {};
  }

  ErrorOr<void> Rename(const std::string& from, const std::string& to) override {
    auto from_parent = OpenParent(from);
    if (from_parent.is_error()) return Classify(from_parent.release_error(), from);
    // A name renamed within its directory (COPY's new file into its place)
    // needs that directory opened once.
    const bool one_directory = HostParentOf(from) == HostParentOf(to);
    auto to_parent = one_directory ? ErrorOr<int>(from_parent.value()) : OpenParent(to);
    if (to_parent.is_error()) {
      sys::Close(from_parent.value());
      return Classify(to_parent.release_error(), to);
    }
    auto renamed =
        sys::RenameAt(from_parent.value(), LastPart(from), to_parent.value(), LastPart(to));
    sys::Close(from_parent.value());
    if (!one_directory) sys::Close(to_parent.value());
    if (renamed.is_error()) {
      Error e = Error::FromErrno(renamed.error().sys_errno(), "rename " + from + " to " + to);
      if (e.sys_errno() == ENOENT && StatPath(from, false).is_error()) return Classify(e, from);
      return Classify(e, to);
    }
    return {};
  }

  ErrorOr<int64_t> FreeSpace(const std::string& path) override {
    auto opened = OpenPath(path, O_PATH);
    if (opened.is_error()) return Classify(opened.release_error(), path);
    auto st = sys::Fstatvfs(opened.value());
    sys::Close(opened.value());
    if (st.is_error()) return Classify(st.release_error(), path);
    uint64_t bytes = static_cast<uint64_t>(st.value().f_bavail) * st.value().f_frsize;
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(std::min(bytes, kMax));
  }

  ErrorOr<int> OpenForChild(const std::string& path, int flags) override {
    int fd = TRY(OpenRegular(path, flags));
    if (auto blocking = sys::SetNonBlocking(fd, false); blocking.is_error()) {
      sys::Close(fd);
      return blocking.release_error();
    }
    return fd;
  }

  bool IsLink(const std::string& path) override {
    auto st = StatPath(path, false);
    return !st.is_error() && S_ISLNK(st.value().st_mode);
  }

  ErrorOr<std::string> RealPath(const std::string& path) override {
    auto real = sys::RealPath(path);
    if (real.is_error()) return Classify(real.release_error(), path);
    return real.release_value();
  }

 private:
  // A directory that paths below it are kept beneath, by the names it
  // answers to, and its descriptor once opened.
  struct Tree {
    std::vector<std::string> names;
    int fd = -1;
  };

  static std::string LastPart(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
  }

  // The tree that holds a path and the rest of the path below it ("" for
  // the tree's directory itself); none when no tree holds it.
  Tree* TreeOf(const std::string& path, std::string& rest) {
    for (Tree& tree : trees_) {
      for (const std::string& name : tree.names) {
        if (name == "/") {
          rest = path.substr(path.find_first_not_of('/') == std::string::npos
                                 ? path.size()
                                 : path.find_first_not_of('/'));
          return &tree;
        }
        if (path.size() >= name.size() && path.compare(0, name.size(), name) == 0 &&
            (path.size() == name.size() || path[name.size()] == '/')) {
          rest = path.size() == name.size() ? std::string() : path.substr(name.size() + 1);
          return &tree;
        }
      }
    }
    return nullptr;
  }

  ErrorOr<int> TreeFd(Tree& tree) {
    if (tree.fd < 0) {
      tree.fd = TRY(sys::Open(tree.names.front(), O_PATH | O_DIRECTORY));
    }
    return tree.fd;
  }

  // Opens a path beneath its tree (a way off the tree is ENOENT, as what
  // cannot be reached is missing), or as it is where no tree holds it.
  ErrorOr<int> OpenPath(const std::string& path, int flags, mode_t mode = 0666) {
    std::string rest;
    Tree* tree = TreeOf(path, rest);
    if (tree == nullptr) return sys::Open(path, flags, mode);
    int root = TRY(TreeFd(*tree));
    auto opened = sys::OpenBeneath(root, rest, flags, mode, tree->names, openat2_);
    if (opened.is_error() && opened.error().sys_errno() == EXDEV) {
      return Error(ENOENT, DosError::kFileNotFound, "open " + path + ": leads off its drive");
    }
    return opened;
  }

  // The directory that holds the path's last part, opened to work in.
  ErrorOr<int> OpenParent(const std::string& path) {
    return OpenPath(HostParentOf(path), O_PATH | O_DIRECTORY);
  }

  // stat() or, with follow = false, lstat() of a path, beneath its tree.
  ErrorOr<struct stat> StatPath(const std::string& path, bool follow) {
    std::string rest;
    Tree* tree = TreeOf(path, rest);
    if (tree == nullptr) return follow ? sys::Stat(path) : sys::Lstat(path);
    int root = TRY(TreeFd(*tree));
    if (rest.empty()) return sys::Fstat(root);
    if (rest.find('/') == std::string::npos) {
      // A name in the tree's own directory: one call unless it is a link.
      auto st = sys::FstatAt(root, rest, false);
      if (st.is_error() || !follow || !S_ISLNK(st.value().st_mode)) return st;
    } else if (!follow) {
      int parent = TRY(OpenParent(path));
      auto st = sys::FstatAt(parent, LastPart(path), false);
      sys::Close(parent);
      return st;
    }
    int fd = TRY(OpenPath(path, O_PATH));
    auto st = sys::Fstat(fd);
    sys::Close(fd);
    return st;
  }

  // ENOENT means "file not found" only when the directory that should hold
  // the file is there; otherwise the path itself is missing (DOS error 3).
  Error Classify(Error error, const std::string& path) {
    if (error.sys_errno() != ENOENT) return error;
    auto parent = StatPath(HostParentOf(path), true);
    if (parent.is_error() || !S_ISDIR(parent.value().st_mode)) {
      return Error(ENOENT, DosError::kPathNotFound, error.message());
    }
    return error;
  }

  // Opens a regular file; anything else is refused (and closed again).
  ErrorOr<int> OpenRegular(const std::string& path, int flags) {
    auto opened = OpenPath(path, flags | kOpenFlags);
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

  sys::Openat2Call openat2_;
  std::vector<Tree> trees_;
};

}  // namespace

std::unique_ptr<Disk> MakePosixDisk(sys::Openat2Call openat2) {
  return std::make_unique<PosixDisk>(openat2);
}

}  // namespace korvash
