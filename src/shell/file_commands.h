// The file commands of the shell: DIR, TYPE, COPY, MOVE, SHOW, VIEW and
// DOWNLOAD's checks, and the file helpers that other parts use too.
//
// Each command takes the normalised command line (upper case, trailing
// blanks removed), finds its argument at its fixed position, and says where
// the command loop comes back to.  Listings and copies are the command
// interpreter's own DIR, COPY and MOVE; a typed name only ever reaches them
// as words of their command line, never as a redirection or a second
// command.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"
#include "shell/command_loop.h"

namespace korvash {

struct Node;

// DIR (argument from position 5): the listing, through the session's own
// temporary file in MainDir (created anew, exclusively, for each listing),
// which is gone afterwards whatever happened meanwhile.  Back to the header.
Next DirCommand(Node& s, const CommandLoopState& loop, const std::string& line);
// TYPE (from 6): back to the prompt, or to the header when the file is not
// found.
Next TypeCommand(Node& s, const std::string& line);
// COPY and MOVE (from 6): back to the prompt.
Next CopyCommand(Node& s, const std::string& line);
Next MoveCommand(Node& s, const std::string& line);
// SHOW (from 6): the usage and back to the prompt when the name is empty,
// otherwise the screen and back to the header.
Next ShowCommand(Node& s, const std::string& line);
// VIEW: one of the host's three logs; back to the prompt.
Next ViewCommand(Node& s, const std::string& line);
// DOWNLOAD (from 10): the name's checks and the announcement; back to the
// header.
Next DownloadCommand(Node& s, const std::string& line);

// The name of a session's temporary file: "K", the node in two digits, the
// process number in five base-36 digits, ".TMP" (node 3, process 1234:
// "K03000YA.TMP").  No other node and no other running session has it.
std::string DirTempFileName(int node_number, long process_id);

}  // namespace korvash
