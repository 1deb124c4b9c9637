// The command interpreter's COPY and MOVE, as DOS 6 takes them.
//
// COPY SOURCE [DESTINATION]: the source is a file, a DOS wildcard pattern
// or a directory (all its files); the destination a file, a directory (the
// names are kept), a pattern (COPY *.TXT *.BAK) or nothing (the current
// directory).  Several sources into one file are joined into it, as DOS
// joins them.  An existing destination is overwritten without asking.  The
// bytes go to a new file beside the destination, which replaces the
// destination only once it is whole: a copy that fails (the disk full, a
// file-size limit, a read error) leaves the destination as it was.  A file
// copied onto itself is refused and keeps its bytes.  The switches /A /B /V
// /Y /-Y are accepted; copies are always binary.  The report is DOS's: the
// names of a pattern's files, then "        1 file(s) copied", or the
// message of what went wrong.
//
// MOVE SOURCE[,SOURCE...] DESTINATION: each file is renamed where source
// and destination share a file system.  Otherwise it is copied as COPY
// copies, the copy is read back and compared with the source, and only then
// is the source removed; a source whose copy did not arrive whole is never
// removed.  A directory is moved by renaming it.  Each file is reported as
// DOS 6 reports it: "c:\data\a.txt => c:\save\a.txt [ok]".
#pragma once

#include <string>
#include <string_view>

#include "platform/command/interpreter.h"

namespace korvash {

// The name that a DOS destination pattern gives a source name: in each of
// the two parts (before and after the last dot) '?' keeps the source's
// character at that place and '*' the rest of the source's part.  So
// "*.BAK" gives A.TXT the name A.BAK, and "??X.*" gives ABC.TXT ABX.TXT.
std::string ApplyDosNamePattern(std::string_view pattern, std::string_view name);

// The name of the file a copy is written to before it replaces its
// destination, in the destination's directory; `attempt` counts the names
// tried while one is taken.
std::string CopyTempName(int attempt);

void CopyBuiltin(BuiltinContext& context);
void MoveBuiltin(BuiltinContext& context);

}  // namespace korvash
