// The command interpreter's built-in commands: one entry per command, its
// name in lower case and the function that carries it out.  The functions
// live with the code they belong to and are declared in its headers.
#include <vector>

#include "platform/command/builtin_copy.h"
#include "platform/command/builtin_dir.h"
#include "platform/command/builtin_time_date.h"
#include "platform/command/interpreter.h"

namespace korvash {

std::span<const BuiltinCommand> DefaultBuiltins() {
  static const std::vector<BuiltinCommand> kBuiltins = {
      {"time", TimeBuiltin}, {"date", DateBuiltin}, {"dir", DirBuiltin},
      {"copy", CopyBuiltin}, {"move", MoveBuiltin},
  };
  return kBuiltins;
}

}  // namespace korvash
