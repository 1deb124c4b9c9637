// System calls of the machine profile's host reading.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"

namespace korvash::sys {

// The soft RLIMIT_AS in bytes; empty when it is unlimited.
ErrorOr<std::optional<uint64_t>> AddressSpaceLimit();

}  // namespace korvash::sys
