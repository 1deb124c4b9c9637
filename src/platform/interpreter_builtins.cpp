// The command interpreter's built-in commands: one entry per command, its
// name in lower case and the function that carries it out.  The functions
// live with the code they belong to and are declared in its headers.
#include <vector>

#include "platform/interpreter.h"

namespace korvash {

std::span<const BuiltinCommand> DefaultBuiltins() {
  static const std::vector<BuiltinCommand> kBuiltins = {};
  return kBuiltins;
}

}  // namespace korvash
