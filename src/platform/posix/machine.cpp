/*
 * Reads the process's soft address space limit.
 */
#include "platform/posix/machine.h"

#include <sys/resource.h>

#include <cerrno>

namespace korvash::sys {

ErrorOr<std::optional<uint64_t>> AddressSpaceLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) != 0) return Error::FromErrno(errno, "getrlimit RLIMIT_AS");
  // RLIM_INFINITY is a huge number that would otherwise pass for a real size in bytes.
  if (limit.rlim_cur == RLIM_INFINITY) return std::optional<uint64_t>{};
  return std::optional<uint64_t>{static_cast<uint64_t>(limit.rlim_cur)};
}

}  // namespace korvash::sys
