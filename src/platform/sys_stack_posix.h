// The calling thread's stack.
#pragma once

#include <cstddef>
#include <optional>

namespace korvash::sys {

// Bytes between the start of the thread's stack and the caller's frame: how
// much of the stack is in use; nothing where the system does not say where
// the stack lies.
std::optional<size_t> UsedStackBytes();

}  // namespace korvash::sys
