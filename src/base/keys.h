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
// The cursor keys with Ctrl and with Alt, as the enhanced keyboard gives them
// (with Shift they give their plain codes).
inline constexpr uint8_t kCtrlLeft = 115, kCtrlRight = 116, kCtrlEnd = 117, kCtrlPgDn = 118,
                         kCtrlHome = 119, kCtrlPgUp = 132, kCtrlUp = 141, kCtrlDown = 145,
                         kCtrlIns = 146, kCtrlDel = 147;
inline constexpr uint8_t kAltHome = 151, kAltUp = 152, kAltPgUp = 153, kAltLeft = 155,
                         kAltRight = 157, kAltEnd = 159, kAltDown = 160, kAltPgDn = 161,
                         kAltIns = 162, kAltDel = 163;
// Ctrl-@ (the NUL character) and Shift-Tab.
inline constexpr uint8_t kNul = 3, kShiftTab = 15;
// Alt with a letter: the scan code of the letter's key (Alt-Q 16 .. Alt-M 50);
// Alt with a digit, "-" or "=": 120 .. 131.
inline constexpr uint8_t kAltQ = 16, kAltA = 30, kAltZ = 44, kAlt1 = 120, kAlt0 = 129,
                         kAltMinus = 130, kAltEquals = 131;
}  // namespace scan

}  // namespace korvash
