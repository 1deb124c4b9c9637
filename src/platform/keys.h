// Keys as the PC's keyboard gave them: an ordinary key is its code page 437
// code, an extended key is 0 followed by a scan code.
#pragma once

#include <cstdint>
#include <vector>

namespace korvash {

struct Key {
  bool extended = false;
  uint8_t code = 0;  // the character (code page 437) when !extended, else the scan code

  static Key Char(uint8_t c) { return Key{false, c}; }
  static Key Extended(uint8_t scan) { return Key{true, scan}; }
  bool operator==(const Key&) const = default;
};

// Scan codes of the extended keys the program knows.
namespace scan {
inline constexpr uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65,
                         kF8 = 66, kF9 = 67, kF10 = 68;
inline constexpr uint8_t kShiftF1 = 84, kShiftF3 = 86, kShiftF4 = 87, kShiftF10 = 93;
inline constexpr uint8_t kCtrlF1 = 94, kCtrlF10 = 103;
inline constexpr uint8_t kAltF1 = 104, kAltF10 = 113;
inline constexpr uint8_t kF11 = 133, kF12 = 134, kShiftF11 = 135, kShiftF12 = 136, kCtrlF11 = 137,
                         kCtrlF12 = 138, kAltF11 = 139, kAltF12 = 140;
inline constexpr uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                         kDown = 80, kPgDn = 81, kIns = 82, kDel = 83;
}  // namespace scan

}  // namespace korvash
