// System calls for files that sys_posix.h does not wrap: checked close,
// ftruncate, the file offset, statvfs, lstat and realpath.  Wrapped once here, like the others.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "platform/result.h"

namespace korvash::sys {

// close() with its error reported (a delayed write error shows up here).
// The descriptor is gone afterwards whatever the result.
ErrorOr<void> CloseChecked(int fd);
ErrorOr<void> Ftruncate(int fd, int64_t length);
// The descriptor's file offset (lseek to the current position).
ErrorOr<int64_t> CurrentOffset(int fd);
ErrorOr<struct statvfs> Statvfs(const std::string& path);
// stat() of the path itself: a symbolic link is not followed.
ErrorOr<struct stat> Lstat(const std::string& path);
// The canonical absolute form of an existing path (symbolic links followed).
ErrorOr<std::string> RealPath(const std::string& path);

}  // namespace korvash::sys
