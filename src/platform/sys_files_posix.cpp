/*
 * Passes file calls through to the system and returns their failures as an Error, repeating
 * ftruncate, statvfs and lstat when a signal interrupts them; close is the exception, called once.
 */
#include "platform/sys_files_posix.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace korvash::sys {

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
  // Moving by 0 bytes leaves the offset where it is. A pipe, socket or terminal has no offset to
  // give and fails with ESPIPE.
  off_t offset = ::lseek(fd, 0, SEEK_CUR);
  if (offset < 0) return Error::FromErrno(errno, "lseek");
  return static_cast<int64_t>(offset);
}

ErrorOr<struct statvfs> Statvfs(const std::string& path) {
  struct statvfs st;
  for (;;) {
    if (::statvfs(path.c_str(), &st) == 0) return st;
    if (errno != EINTR) return Error::FromErrno(errno, "statvfs " + path);
  }
}

ErrorOr<struct stat> Lstat(const std::string& path) {
  struct stat st;
  for (;;) {
    if (::lstat(path.c_str(), &st) == 0) return st;
    if (errno != EINTR) return Error::FromErrno(errno, "lstat " + path);
  }
}

ErrorOr<std::string> RealPath(const std::string& path) {
  // With a null buffer realpath allocates one of the size it needs, so no path limit applies here;
  // it is released with free() after the copy.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Error::FromErrno(errno, "realpath " + path);
  std::string result(resolved);
  std::free(resolved);
  return result;
}

}  // namespace korvash::sys
