// A stand-in for the kernel's openat2() that a kernel without it would be:
// every call fails with ENOSYS, so that a disk made with it resolves every
// path by its walk one part at a time.  Tests of the real disk run once
// with each way of looking a path up (kDiskLookups).
#pragma once

#include <cerrno>
#include <cstddef>
#include <ostream>
#include <string>

#include "platform/posix/files.h"

namespace korvash {

inline long NoOpenat2(int /*dirfd*/, const char* /*path*/, struct open_how* /*how*/,
                      size_t /*size*/) {
  errno = ENOSYS;
  return -1;
}

// How a real disk asks for a path beneath its drive, by a name for the
// test's.
struct DiskLookup {
  const char* name;
  sys::Openat2Call openat2;
};
inline constexpr DiskLookup kDiskLookups[] = {{"Openat2", sys::KernelOpenat2}, {"Walk", NoOpenat2}};

inline void PrintTo(const DiskLookup& lookup, std::ostream* out) {
  *out << lookup.name;
}

// The name of a test's case of kDiskLookups (for INSTANTIATE_TEST_SUITE_P).
inline std::string DiskLookupName(const DiskLookup& lookup) {
  return lookup.name;
}

}  // namespace korvash
