/*
 * Turns raw system calls and their errno into ErrorOr values, keeping no state between calls: what
 * links two functions is the descriptor that the caller holds and passes on. Both directory
 * listings end in ReadAndClose, and OpenFolderWatch makes the non-blocking descriptor that
 * TakeFolderEvents drains. OpenBeneath asks openat2 first and falls back to WalkBeneath, which is
 * built from OpenAt, Fstat and ReadLinkAt. Where a cleanup call comes between a failure and its
 * report, errno is copied first, since the cleanup may overwrite it.
 */
#include "platform/posix/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <linux/openat2.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <string_view>

namespace korvash::sys {

// O_CLOEXEC is added whatever the caller passes, so the descriptor does not leak into a program
// started by exec. The kernel looks at `mode` only when the flags can create a file, and then
// reduces it by the umask.
ErrorOr<int> Open(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Error::FromErrno(errno, "open " + path);
  }
}

// A negative descriptor is ignored, so a caller may pass one that was never opened. The result of
// close() is dropped; CloseChecked reports it.
void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

// A result of 0 for a non-zero length is the end of the file or stream, not an error. A short read
// is returned as it is.
ErrorOr<size_t> Read(int fd, void* buffer, size_t length) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, length);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::FromErrno(errno, "read");
  }
}

ErrorOr<size_t> WriteOnce(int fd, const void* buffer, size_t length) {
  for (;;) {
    ssize_t n = ::write(fd, buffer, length);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::FromErrno(errno, "write");
  }
}

ErrorOr<void> WriteAll(int fd, const void* buffer, size_t length) {
  const char* p = static_cast<const char*>(buffer);
  while (length > 0) {
    size_t n = TRY(WriteOnce(fd, p, length));
    // A write that takes nothing sets no errno and would make this loop spin for ever, so it is
    // reported as EIO.
    if (n == 0) return Error::FromErrno(EIO, "write");
    p += n;
    length -= n;
  }
  return {};
}

// Reads on until the buffer is full or the file ends, so a result below `length` means the end was
// reached: 100 bytes asked at offset 4090 of a 4096-byte file give 6. The descriptor's own offset
// is neither used nor moved.
ErrorOr<size_t> Pread(int fd, void* buffer, size_t length, int64_t offset) {
  size_t done = 0;
  char* p = static_cast<char*>(buffer);
  while (done < length) {
    ssize_t n = ::pread(fd, p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "pread");
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

ErrorOr<void> PwriteWhole(int fd, const void* buffer, size_t length, int64_t offset) {
  for (;;) {
    ssize_t n = ::pwrite(fd, buffer, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno, "pwrite");
    // A short write sets no errno, so ENOSPC is given in its place. The bytes that did get written
    // stay in the file.
    if (static_cast<size_t>(n) != length) return Error::FromErrno(ENOSPC, "pwrite (short)");
    return {};
  }
}

ErrorOr<struct stat> Fstat(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::FromErrno(errno, "fstat");
  return st;
}

ErrorOr<struct stat> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error::FromErrno(errno, "stat " + path);
  return st;
}

ErrorOr<void> Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Error::FromErrno(errno, "rename " + from + " to " + to);
  }
  return {};
}

ErrorOr<void> Unlink(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Error::FromErrno(errno, "unlink " + path);
  return {};
}

ErrorOr<void> Mkdir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return Error::FromErrno(errno, "mkdir " + path);
  return {};
}

ErrorOr<void> Fsync(int fd) {
  if (::fsync(fd) != 0) return Error::FromErrno(errno, "fsync");
  return {};
}

namespace {

// Every name of an open directory but `.` and `..`, then the directory
// closed; a failed read names `path` where there is one.
ErrorOr<std::vector<DirEntryName>> ReadAndClose(DIR* dir, const std::string& path) {
  std::vector<DirEntryName> names;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call so that an older value is not taken for a failure.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.push_back({entry->d_name, entry->d_type});
  }
  int saved = errno;
  ::closedir(dir);
  if (saved != 0) return Error::FromErrno(saved, path.empty() ? "readdir" : "readdir " + path);
  return names;
}

}  // namespace

ErrorOr<std::vector<DirEntryName>> ListDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Error::FromErrno(errno, "opendir " + path);
  return ReadAndClose(dir, path);
}

// IN_NONBLOCK is what lets TakeFolderEvents read until nothing is left; on a blocking descriptor
// its last read would hang. The caller owns the returned descriptor.
ErrorOr<int> OpenFolderWatch(const std::string& folder) {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "inotify_init1");
  if (::inotify_add_watch(fd, folder.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) <
      0) {
    const int error = errno;
    ::close(fd);
    return Error::FromErrno(error, "inotify_add_watch " + folder);
  }
  return fd;
}

// Empties the queue even after a match, so that poll() does not report the same events again. The
// loop ends on EAGAIN, when the queue is empty, and equally on another read error, which is not
// reported.
bool TakeFolderEvents(int fd, std::string_view name) {
  bool concerned = false;
  // The alignment makes the cast to inotify_event valid. The size has room for an event with the
  // longest file name; a buffer too small for the next event would make read() fail.
  alignas(struct inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      // The name is padded with NULs; an event of the folder itself (its
      // removal, an overflow) has none and concerns everything in it.
      if (event->len == 0 || std::string_view(event->name) == name) concerned = true;
      // `len` counts the name with its padding, so header plus `len` is the distance to the next
      // event: with a 16-byte header and a `len` of 16, `at` moves on by 32.
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
    }
  }
  return concerned;
}

ErrorOr<int> Poll(std::vector<struct pollfd>& fds, int timeout_ms) {
  int n = ::poll(fds.data(), fds.size(), timeout_ms);
  if (n >= 0) return n;
  if (errno == EINTR) {
    // A poll() that fails leaves revents untouched, so results of an earlier call could still
    // stand there and be taken for new ones.
    for (auto& f : fds) f.revents = 0;
    return 0;
  }
  return Error::FromErrno(errno, "poll");
}

int PollTimeoutMs(std::chrono::steady_clock::time_point now,
                  std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  if (deadline <= now) return 0;
  // One day is 86,400,000 ms, which fits an int; a far deadline converted without this cap might
  // not. Rounding up turns 1.2 ms left into 2.
  constexpr auto kLongest = std::chrono::hours(24);
  auto left = deadline - now;
  if (left > kLongest) left = kLongest;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

ErrorOr<void> SetNonBlocking(int fd, bool on) {
  // The present flags are read first because F_SETFL replaces them together: setting O_NONBLOCK
  // alone would clear O_APPEND, for one. They belong to the open file description, so duplicates
  // of the descriptor change as well.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::FromErrno(errno, "fcntl");
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return Error::FromErrno(errno, "fcntl");
  return {};
}

ErrorOr<void> CloseChecked(int fd) {
  // Linux releases the descriptor even when close() fails, also on EINTR, so
  // it is never retried.
  if (::close(fd) != 0 && errno != EINTR) return Error::FromErrno(errno, "close");
  return {};
}

ErrorOr<void> Ftruncate(int fd, int64_t length) {
  for (;;) {
    if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return {};
    if (errno != EINTR) return Error::FromErrno(errno, "ftruncate");
  }
}

ErrorOr<int64_t> CurrentOffset(int fd) {
  off_t offset = ::lseek(fd, 0, SEEK_CUR);
  if (offset < 0) return Error::FromErrno(errno, "lseek");
  return static_cast<int64_t>(offset);
}

ErrorOr<struct stat> Lstat(const std::string& path) {
  struct stat st;
  for (;;) {
    if (::lstat(path.c_str(), &st) == 0) return st;
    if (errno != EINTR) return Error::FromErrno(errno, "lstat " + path);
  }
}

ErrorOr<struct statvfs> Statvfs(const std::string& path) {
  struct statvfs st;
  for (;;) {
    if (::statvfs(path.c_str(), &st) == 0) return st;
    if (errno != EINTR) return Error::FromErrno(errno, "statvfs " + path);
  }
}

ErrorOr<std::string> RealPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Error::FromErrno(errno, "realpath " + path);
  std::string result(resolved);
  // Given a null buffer, realpath allocates the result with malloc; it is freed here once copied.
  std::free(resolved);
  return result;
}

ErrorOr<void> Fchmod(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return Error::FromErrno(errno, "fchmod");
  return {};
}

ErrorOr<int> OpenAt(int dirfd, const std::string& name, int flags, mode_t mode) {
  for (;;) {
    int fd = ::openat(dirfd, name.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Error::FromErrno(errno, "open " + name);
  }
}

ErrorOr<struct stat> FstatAt(int dirfd, const std::string& name, bool follow) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return Error::FromErrno(errno, "stat " + name);
  }
  return st;
}

ErrorOr<void> UnlinkAt(int dirfd, const std::string& name) {
  if (::unlinkat(dirfd, name.c_str(), 0) != 0) return Error::FromErrno(errno, "unlink " + name);
  return {};
}

ErrorOr<void> RenameAt(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) {
    return Error::FromErrno(errno, "rename " + from + " to " + to);
  }
  return {};
}

// readlinkat cuts a long text off without an error and adds no NUL. A result that fills the buffer
// may therefore be cut, and the read is repeated with twice the room: a 300-byte text fills 256
// bytes, then fits in 512. Growth stops once a buffer of at least PATH_MAX has been filled.
ErrorOr<std::string> ReadLinkAt(int dirfd, const std::string& name) {
  std::string text(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dirfd, name.c_str(), text.data(), text.size());
    if (n < 0) return Error::FromErrno(errno, "readlink " + name);
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    if (text.size() >= PATH_MAX) return Error::FromErrno(ENAMETOOLONG, "readlink " + name);
    text.resize(text.size() * 2);
  }
}

// Opening "." anew gives the listing a read position of its own, which a dup() would share with
// `dirfd`. Each listing so starts at the first entry and leaves the caller's descriptor where it
// was.
ErrorOr<std::vector<DirEntryName>> ListDirectoryAt(int dirfd) {
  // fdopendir takes the descriptor it is given: it gets a copy.
  int own = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return Error::FromErrno(errno, "opendir");
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    int saved = errno;
    ::close(own);
    return Error::FromErrno(saved, "opendir");
  }
  return ReadAndClose(dir, "");
}

ErrorOr<struct statvfs> Fstatvfs(int fd) {
  struct statvfs st;
  for (;;) {
    if (::fstatvfs(fd, &st) == 0) return st;
    if (errno != EINTR) return Error::FromErrno(errno, "statvfs");
  }
}

ErrorOr<size_t> UnsentBytes(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::FromErrno(errno, "fstat");
  int queued = 0;
  if (::ioctl(fd, S_ISFIFO(st.st_mode) ? FIONREAD : TIOCOUTQ, &queued) != 0) {
    return Error::FromErrno(errno, "ioctl (bytes not taken)");
  }
  // A negative count would become a huge size_t, so it is taken as 0.
  return static_cast<size_t>(queued < 0 ? 0 : queued);
}

namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit

// Puts the parts of `path` in front of those still to be walked, in their order: "a//b/" before
// {"c"} gives {"a", "b", "c"}. Empty parts are dropped, so an empty path adds nothing and a
// trailing slash is lost.
void PushParts(std::deque<std::string>& parts, std::string_view path) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) found.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  parts.insert(parts.begin(), found.begin(), found.end());
}

// The rest of an absolute link text below one of the root's names, or
// nothing when it leads elsewhere.
std::optional<std::string> BelowRoot(const std::string& target,
                                     const std::vector<std::string>& root_names) {
  // With the root "/srv/data", "/srv/data/x/y" gives "x/y" and the root itself gives an empty
  // string, while "/srv/database" fails the test for a slash after the root. The comparison is of
  // text only: a ".." in the rest is left for the walk to judge.
  for (std::string root : root_names) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") return target.substr(1);
    if (target == root) return std::string();
    if (target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
        target[root.size()] == '/') {
      return target.substr(root.size() + 1);
    }
  }
  return std::nullopt;
}

// The walk one part at a time: every part is opened with O_NOFOLLOW from the
// descriptor of the one before, and a link's text is taken up here, so that
// nothing the kernel resolves can leave dirfd's directory.
ErrorOr<int> WalkBeneath(int dirfd, const std::string& path, int flags, mode_t mode,
                         const std::vector<std::string>& root_names) {
  // The last entry is the directory in which the next part is looked up, or dirfd when the chain
  // is empty. dirfd is never put in, so it stays open for the caller, while Closer closes the
  // others on every return, those made by TRY included.
  std::vector<int> chain;  // the directories below dirfd that the walk is in
  struct Closer {
    std::vector<int>& fds;
    ~Closer() {
      for (int fd : fds) ::close(fd);
    }
  } closer{chain};
  auto here = [&] { return chain.empty() ? dirfd : chain.back(); };
  auto leave = [&](size_t depth) {
    while (chain.size() > depth) {
      ::close(chain.back());
      // Popped together with its close, or Closer would close the same number a second time.
      chain.pop_back();
    }
  };
  auto off_the_tree = [&] { return Error::FromErrno(EXDEV, "open " + path + " (off its tree)"); };
  // The last part is followed as open() would do it: not when the caller passes O_NOFOLLOW, nor
  // for O_CREAT with O_EXCL, which must fail on an existing link.
  const bool follow_last =
      (flags & O_NOFOLLOW) == 0 && (flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL);
  std::deque<std::string> parts;
  PushParts(parts, path);
  int links = 0;
  // Takes up a link's text in place of the part that held it.
  auto take_link = [&](const std::string& text) -> ErrorOr<void> {
    // The count runs over the whole walk, so two links that name each other end in ELOOP at the
    // 41st step instead of looping for ever.
    if (++links > kMaxLinks) return Error::FromErrno(ELOOP, "open " + path);
    if (text.empty()) return Error::FromErrno(ENOENT, "open " + path);
    if (text.front() == '/') {
      auto rest = BelowRoot(text, root_names);
      if (!rest) return off_the_tree();
      // The rest of an absolute link counts from the root, so the walk goes back to dirfd before
      // taking it up.
      leave(0);
      PushParts(parts, *rest);
    } else {
      PushParts(parts, text);
    }
    return {};
  };
  // For "a/l/f" with l a link to "../b", the walk enters a, replaces l by "..", "b", leaves a,
  // enters b and opens f there.
  while (!parts.empty()) {
    std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // ".." is never given to the kernel: the walk steps back to the directory it came through,
      // and from dirfd itself there is nothing to step back to.
      if (chain.empty()) return off_the_tree();
      leave(chain.size() - 1);
      continue;
    }
    if (parts.empty()) {
      auto opened = OpenAt(here(), part, flags | O_NOFOLLOW, mode);
      if (opened.is_error()) {
        // A link refused by O_NOFOLLOW: ELOOP, or ENOTDIR with O_DIRECTORY.
        const int e = opened.error().sys_errno();
        if ((e != ELOOP && e != ENOTDIR) || !follow_last) return opened.release_error();
        auto text = ReadLinkAt(here(), part);
        // ENOTDIR may also mean a plain file opened with O_DIRECTORY. Reading it as a link then
        // fails, and the error of the open is the one to report.
        if (text.is_error()) return opened.release_error();
        TRY(take_link(text.value()));
        continue;
      }
      int fd = opened.value();
      if ((flags & O_PATH) != 0 && follow_last) {
        // O_PATH with O_NOFOLLOW opens a link itself.
        auto st = Fstat(fd);
        if (!st.is_error() && S_ISLNK(st.value().st_mode)) {
          auto text = ReadLinkAt(fd, "");
          ::close(fd);
          if (text.is_error()) return text.release_error();
          TRY(take_link(text.value()));
          continue;
        }
      }
      return fd;
    }
    // O_PATH needs no read permission on the directory, and with O_NOFOLLOW it opens a link
    // itself. The type check and the link's text then come from this one descriptor, so swapping
    // the name in between changes nothing.
    int fd = TRY(OpenAt(here(), part, O_PATH | O_NOFOLLOW));
    auto st = Fstat(fd);
    if (st.is_error()) {
      ::close(fd);
      return st.release_error();
    }
    if (S_ISLNK(st.value().st_mode)) {
      auto text = ReadLinkAt(fd, "");
      ::close(fd);
      if (text.is_error()) return text.release_error();
      TRY(take_link(text.value()));
    } else if (S_ISDIR(st.value().st_mode)) {
      // From here the chain owns the descriptor; the other branches close it themselves.
      chain.push_back(fd);
    } else {
      ::close(fd);
      return Error::FromErrno(ENOTDIR, "open " + path);
    }
  }
  // The path ended on a directory ("", "." or "..").
  return OpenAt(here(), ".", flags, mode);
}

}  // namespace

// syscall() returns -1 and sets errno, and OpenBeneath relies on both; a substitute Openat2Call
// has to do the same.
long KernelOpenat2(int dirfd, const char* path, struct open_how* how, size_t size) {
  return ::syscall(SYS_openat2, dirfd, path, how, size);
}

ErrorOr<int> OpenBeneath(int dirfd, const std::string& path, int flags, mode_t mode,
                         const std::vector<std::string>& root_names, Openat2Call openat2) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  // openat2 refuses a mode with EINVAL when nothing is to be created, where open() would ignore
  // it.
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const char* name = path.empty() ? "." : path.c_str();
  // Only EAGAIN uses up a try; EINTR repeats freely. After 16 lost races the walk takes over.
  for (int tries = 0; tries < 16;) {
    long fd = openat2(dirfd, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR) continue;
    // EAGAIN: a rename elsewhere raced the lookup; EXDEV: out of the tree,
    // or an absolute link that may still lead below a root name; ENOSYS: a
    // kernel without openat2.
    if (errno == EAGAIN) {
      ++tries;
      continue;
    }
    // For these two the walk decides, and gives EXDEV itself if the path does leave the tree.
    // Other errors are final.
    if (errno == EXDEV || errno == ENOSYS) break;
    return Error::FromErrno(errno, "open " + path);
  }
  return WalkBeneath(dirfd, path, flags, mode, root_names);
}

ErrorOr<size_t> WriteOnceQuietly(int fd, const void* buffer, size_t length) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE already pending before the write has another cause and must stay pending, so it is
  // noted here and not taken back below.
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t n;
  do {
    n = ::write(fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    // The signal is taken while still blocked; once unblocked it would be delivered. The zero
    // timeout keeps this from waiting when none is queued, as when SIGPIPE is ignored.
    struct timespec now = {0, 0};
    while (::sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (n < 0) return Error::FromErrno(saved, "write");
  return static_cast<size_t>(n);
}

ErrorOr<std::array<int, 2>> NonBlockingPipe() {
  int ends[2];
  // pipe2 sets both flags as the pipe is made, so a fork and exec in another thread cannot inherit
  // the ends in between.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return Error::FromErrno(errno, "pipe2");
  return std::array<int, 2>{ends[0], ends[1]};
}

ErrorOr<void> RandomBytes(uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    // getrandom may return fewer bytes than asked, hence the loop. With flags 0 it waits until the
    // kernel's source has been seeded.
    ssize_t n = ::getrandom(buffer + done, length - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, "getrandom");
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace korvash::sys
