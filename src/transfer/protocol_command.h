// A protocol's command line template filled in for one transfer.
//
// The template holds the place-holders %1 to %9.  Each tag in turn, from %1
// to %9, is replaced everywhere by its value; the search for a tag goes on
// after the text it has just inserted, so a value is never searched for its
// own tag again, but may hold a later tag, which its turn then replaces.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace korvash {

struct ChannelValues;
struct Session;

// The values of %1 to %9 (index 0 is %1).
using PlaceholderValues = std::array<std::string, 9>;

// Replaces the tags of `line` by `values`, as described above.
void ExpandPlaceholders(std::string& line, const PlaceholderValues& values);

// The values of this node, its channel and this call for the transfer of
// `file_name`:
// %1 CommPort, %2 always 0, %3 the file name as it stands, %4 the
// handshake's name, %5 ChannelRate, %6 PortBase and %7 PortIrq in
// upper-case hexadecimal (16 bits, unsigned), %8 NodeNumber, %9 ExtraPath.
PlaceholderValues TransferValues(const Session& s, const ChannelValues& channel,
                                 std::string_view file_name);

// The command line of a transfer: `line` (the template) with its tags
// replaced by TransferValues.
void ExpandProtocolCommand(const Session& s, const ChannelValues& channel, std::string& line,
                           std::string_view file_name);

}  // namespace korvash
