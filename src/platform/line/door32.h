// KORVASH_LINE=door32:PATH: the caller's line as a DOOR32.SYS drop file
// names it.  BBS packages write the file for a door they start; its lines,
// each ending in CR LF (a bare LF or CR is taken too):
//
//    1  comm type: 0 local (no line), 1 serial, 2 telnet
//    2  comm or socket handle
//    3  baud rate
//    4  the BBS's name and version
//    5  the caller's user record number
//    6  the caller's real name
//    7  the caller's handle
//    8  the caller's security level
//    9  the caller's time left, in minutes
//   10  emulation: 0 ASCII, 1 ANSI, 2 Avatar, 3 RIP, 4 the most it has
//   11  the node number
//
// The program takes the comm type, the handle and the node; the host's own
// files give the rest.  On Linux the handle is a descriptor the BBS has left
// open for the door: for comm type 2 a connected socket that speaks telnet,
// for comm type 1 a serial device (a terminal) that the BBS opened and set
// up, used as a tty: line is (raw mode, DCD the carrier where it has modem
// lines).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/line/link.h"

namespace korvash {

struct Door32Drop {
  enum class Comm { kLocal = 0, kSerial = 1, kTelnet = 2 };
  Comm comm = Comm::kLocal;
  int64_t handle = 0;
  int node = 0;
  bool operator==(const Door32Drop&) const = default;
};

// The largest file read.
inline constexpr size_t kDoor32SysLimit = 64 * 1024;

// Reads a DOOR32.SYS file's text.  Blanks around a value are ignored; lines
// after the eleventh are allowed.  A file of fewer than eleven lines, a comm
// type other than 0, 1 or 2, a handle or node that is not a whole decimal
// number, or a node outside 0..64, is the error, which says what is wrong
// (with the line number).  Pure: no I/O.
ErrorOr<Door32Drop> ParseDoor32Sys(std::string_view text);

// The line a door32: address stands for: nullopt for a local session (comm
// type 0), else fd:HANDLE (a terminal) or telnet-fd:HANDLE (a socket), and
// the file's node.
struct Door32Line {
  std::optional<LineAddress> address;
  int node = 0;
};

// Reads and checks the DOOR32.SYS file at `path`: a missing, unreadable or
// over-large file, one that ParseDoor32Sys refuses, a handle that is not an
// open descriptor (0 and below included), a comm type 2 handle that is not
// a socket, or a comm type 1 handle that is not a terminal, is the error,
// which names the file.  Nothing is written, nothing is changed.
ErrorOr<Door32Line> ReadDoor32Line(const std::string& path);

}  // namespace korvash
