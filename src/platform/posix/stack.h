// The room left on the calling thread's stack.
#pragma once

#include <cstddef>
#include <optional>

namespace korvash::sys {

// Bytes between the caller's frame and the far end of its thread's stack;
// nothing where the system does not say where the stack lies.
std::optional<size_t> FreeStackBytes();

}  // namespace korvash::sys
