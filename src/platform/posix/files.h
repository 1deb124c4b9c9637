// System calls for files that sys_posix.h does not wrap: checked close,
// ftruncate, statvfs and realpath.  Wrapped once here, like the others.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <string>

#include "base/result.h"

namespace korvash::sys {

// close() with its error reported (a delayed write error shows up here).
// The descriptor is gone afterwards whatever the result.
ErrorOr<void> CloseChecked(int fd);
ErrorOr<void> Ftruncate(int fd, int64_t length);
ErrorOr<struct statvfs> Statvfs(const std::string& path);
// The canonical absolute form of an existing path (symbolic links followed).
ErrorOr<std::string> RealPath(const std::string& path);

}  // namespace korvash::sys
