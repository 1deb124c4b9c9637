/*
 * Turns a failed system call's errno into an Error: several errnos collapse into one DOS class,
 * while the raw errno is kept beside it so that running out of descriptors can still be
 * recognised.
 */
#include "base/result.h"

#include <cstring>
#include <string>

namespace korvash {

DosError DosErrorFromErrno(int sys_errno) {
  switch (sys_errno) {
    case ENOENT:
      return DosError::kFileNotFound;
    case ENOTDIR:
      return DosError::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return DosError::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return DosError::kAccessDenied;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return DosError::kDiskFull;
    default:
      // An errno not listed above ends here, 0 included.
      return DosError::kGeneral;
  }
}

bool Error::OutOfDescriptors() const {
  return errno_ == EMFILE || errno_ == ENFILE;
}

Error Error::FromErrno(int sys_errno, std::string_view what) {
  std::string message(what);
  message += ": ";
  message += std::strerror(sys_errno);
  return Error(sys_errno, DosErrorFromErrno(sys_errno), std::move(message));
}

}  // namespace korvash
