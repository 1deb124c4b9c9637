// The release of Korvash, as `korvash --version` and the programs beside
// it report it.
#pragma once

#include <string_view>

namespace korvash {

inline constexpr std::string_view kKorvashVersion = "2.13";

}  // namespace korvash
