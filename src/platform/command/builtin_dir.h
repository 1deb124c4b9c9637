// The command interpreter's DIR, in MS-DOS 6's layout:
//
//   (empty line)
//    Volume in drive C has no label
//    Directory of C:\DATA
//   (empty line)
//   .            <DIR>         12-22-26  10:04a
//   ..           <DIR>         12-22-26  10:04a
//   BBS      LOG         1,234 12-22-26  10:04a
//   NOTEST~1 OLD            12 12-22-26   9:15p Notes.txt.old
//           4 file(s)          1,246 bytes
//                          8,675,309 bytes free
//
// A name that is not a DOS 8.3 name (too long, more than one dot, blanks or
// other characters DOS refuses, bytes above 127, or lower case that another
// entry of the directory shares when upper-cased) is shown under a short
// alias (NOTEST~1 OLD) with the host's whole name after the time.  "." and
// ".." head the listing of every directory but a drive's root.  The count
// includes directories, as DOS 6 counts them; the byte total is that of the
// files.  The drive map gives a drive no label and no serial number.
//
// Switches: /O sorts, with the letters N (name), E (extension), S (size),
// D (date and time) and G (directories first), each of which may follow a
// "-" that reverses it; /O alone is /OGN, and a colon after the O is
// allowed.  Without /O the entries come in the host's name order.  Every
// other switch (/P, /W, /S, /A, ...) is accepted and ignored; nothing ever
// waits for a key.  A name without an extension stands for every extension
// (DIR README lists README.TXT and README.DOC), as DOS has it.
//
// DOS's messages: "File not found" (nothing matches), "Path not found" (a
// directory on the way is missing), "Invalid drive specification" (a drive
// that is not mapped) and "Too many parameters - X".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/command/interpreter.h"

namespace korvash {

// One entry as the listing shows it.
struct DirListingEntry {
  std::string name;  // the host's name, whole ("." and ".." for those two)
  bool is_directory = false;
  int64_t size = 0;
  LocalTime stamp;  // the modification time, local
};

struct DirListing {
  char drive = 'C';
  std::string directory;                 // "C:\DATA", as shown after "Directory of"
  std::vector<DirListingEntry> entries;  // in the order shown
  int64_t bytes_free = 0;
};

// "1,234,567": the digits of a number 0 or more, grouped in threes.
std::string DosGroupedNumber(int64_t value);

// Whether DOS could hold the name as it stands (8 characters, an optional
// dot and up to 3 more, of the characters a DOS name allows; any letter
// case).
bool IsDosShortName(std::string_view name);

// The text of a whole listing, lines ended with CR LF.
std::string FormatDirListing(const DirListing& listing);

// DIR with the file times turned into local times by `local_time` (seconds
// since the epoch to the time shown); DirBuiltin uses the host's time zone.
void ListDirectory(BuiltinContext& context,
                   const std::function<LocalTime(int64_t seconds)>& local_time);
void DirBuiltin(BuiltinContext& context);

}  // namespace korvash
