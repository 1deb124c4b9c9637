/*
 * Measures the calling thread's stack from its start down to the current frame, using the bounds
 * glibc reports; with other C libraries the result is empty.
 */
#include "platform/sys_stack_posix.h"

#include <pthread.h>

#include <cstdint>

namespace korvash::sys {

std::optional<size_t> UsedStackBytes() {
#if defined(__GLIBC__)
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return std::nullopt;
  void* lowest = nullptr;
  size_t size = 0;
  int got = pthread_attr_getstack(&attributes, &lowest, &size);
  pthread_attr_destroy(&attributes);
  if (got != 0) return std::nullopt;
  // The stack grows down, from lowest + size towards lowest.
  const auto low = reinterpret_cast<uintptr_t>(lowest);
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // A frame outside the bounds, as on an alternate signal stack, gives no answer. With low 1000,
  // size 800 and here 1700, 100 bytes are in use.
  if (here < low || here - low > size) return std::nullopt;
  return static_cast<size_t>(low + size - here);
#else
  return std::nullopt;
#endif
}

}  // namespace korvash::sys
