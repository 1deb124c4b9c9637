// The program's version, as `--version`, the node file and the banners show
// it (the package's version in CMakeLists.txt is the same).
#pragma once

#include <string_view>

namespace korvash {

inline constexpr std::string_view kKorvashVersion = "2.13";

}  // namespace korvash
