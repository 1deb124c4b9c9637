// The protocol menu: the caller picks a transfer protocol of the host's
// table download.cfg by one key.
#pragma once

#include <cstdint>
#include <string>

namespace korvash {

struct Node;

// The table holds at most this many protocols; records after them are not
// offered.
inline constexpr int64_t kMaxProtocols = 20;

// Reads download.cfg afresh (created empty when missing), offers every
// protocol (`batch_only` 0) or only those that send several files in one
// run, and asks for the caller's choice; Enter takes the caller's default
// when it is among the offered ones.  Every choice is written back as the
// caller's default protocol.  Returns the chosen protocol's command line
// template (trailing blanks removed), or an empty text when the caller
// quit or is no longer online.
std::string ChooseProtocol(Node& s, int16_t batch_only);

}  // namespace korvash
