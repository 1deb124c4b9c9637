#include "shell/system_commands.h"
#include "sysinfo/who.h"
#include "term/node.h"
#include "term/output.h"

namespace korvash {

Next WhoCommand(Node& s, const std::string&) {
  WhoListing(s);
  EmitNewLine(s);
  return Next::kPrompt;
}

}  // namespace korvash
