#include "platform/posix/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace korvash::sys {

ErrorOr<int> Open(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Error::FromErrno(errno, "open " + path);
  }
}

void Close(int fd) {
  if (fd >= 0) ::close(fd);
}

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
    if (n == 0) return Error::FromErrno(EIO, "write");
    p += n;
    length -= n;
  }
  return {};
}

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

ErrorOr<std::vector<DirEntryName>> ListDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return Error::FromErrno(errno, "opendir " + path);
  std::vector<DirEntryName> names;
  for (;;) {
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.push_back({entry->d_name, entry->d_type});
  }
  int saved = errno;
  ::closedir(dir);
  if (saved != 0) return Error::FromErrno(saved, "readdir " + path);
  return names;
}

ErrorOr<int> Poll(std::vector<struct pollfd>& fds, int timeout_ms) {
  int n = ::poll(fds.data(), fds.size(), timeout_ms);
  if (n >= 0) return n;
  if (errno == EINTR) {
    for (auto& f : fds) f.revents = 0;
    return 0;
  }
  return Error::FromErrno(errno, "poll");
}

int PollTimeoutMs(std::chrono::steady_clock::time_point now,
                  std::chrono::steady_clock::time_point deadline) {
  if (deadline == std::chrono::steady_clock::time_point::max()) return -1;
  if (deadline <= now) return 0;
  constexpr auto kLongest = std::chrono::hours(24);
  auto left = deadline - now;
  if (left > kLongest) left = kLongest;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

ErrorOr<void> SetNonBlocking(int fd, bool on) {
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
  std::free(resolved);
  return result;
}

ErrorOr<void> Fchmod(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return Error::FromErrno(errno, "fchmod");
  return {};
}

ErrorOr<size_t> WriteOnceQuietly(int fd, const void* buffer, size_t length) {
  sigset_t pipe_only, previous, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  ssize_t n;
  do {
    n = ::write(fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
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
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return Error::FromErrno(errno, "pipe2");
  return std::array<int, 2>{ends[0], ends[1]};
}

ErrorOr<void> RandomBytes(uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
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
