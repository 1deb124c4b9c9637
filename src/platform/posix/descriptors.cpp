/*
 * Turns POSIX calls on descriptors and paths into ErrorOr results, with the failing call's name
 * and errno in the Error. Descriptors are plain ints owned by the caller, from Open until Close.
 * The calls that move data, and Open, start again after EINTR; Poll reports it as nothing ready,
 * and the others return it as a failure. WriteAll is a loop over WriteOnce, while the other
 * functions work alone and share no state.
 */
#include "platform/posix/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvash::sys {

ErrorOr<int> Open(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    // O_CLOEXEC is added to whatever the caller asks for, so the descriptor does not leak into a
    // program started later. The mode matters only when flags create a file.
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return Error::FromErrno(errno, "open " + path);
  }
}

void Close(int fd) {
  // A negative descriptor is skipped, so a caller can pass the -1 of something it never opened.
  if (fd >= 0) ::close(fd);
}

ErrorOr<size_t> Read(int fd, void* buffer, size_t length) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, length);
    // Zero means end of file for a non-empty request, and fewer bytes than asked is a normal
    // result.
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
    // A write that takes nothing would leave length unchanged and loop for ever, so it ends as
    // EIO.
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
    // End of file is no error: with 1000 bytes left and 4096 asked for, done is 1000, so the
    // caller must compare the count with length.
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
    // The bytes of a short write stay in the file; only the result tells the caller that the
    // record is incomplete.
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
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.push_back({entry->d_name, entry->d_type});
  }
  // Kept before closedir, which may change errno.
  int saved = errno;
  ::closedir(dir);
  if (saved != 0) return Error::FromErrno(saved, "readdir " + path);
  return names;
}

ErrorOr<int> Poll(std::vector<struct pollfd>& fds, int timeout_ms) {
  int n = ::poll(fds.data(), fds.size(), timeout_ms);
  if (n >= 0) return n;
  if (errno == EINTR) {
    // An interrupted poll need not write revents, and values from an earlier round would look like
    // fresh events.
    for (auto& f : fds) f.revents = 0;
    return 0;
  }
  return Error::FromErrno(errno, "poll");
}

ErrorOr<void> SetNonBlocking(int fd, bool on) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::FromErrno(errno, "fcntl");
  // The other status flags, such as O_APPEND, are read first and written back unchanged.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) != 0) return Error::FromErrno(errno, "fcntl");
  return {};
}

}  // namespace korvash::sys
