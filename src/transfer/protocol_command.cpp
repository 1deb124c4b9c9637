/*
 * Turns a protocol's template into a command line by plain text replacement. TransferValues
 * gathers the values in tag order, and ExpandPlaceholders puts them in.
 */
#include "transfer/protocol_command.h"

#include <fmt/format.h>

#include "base/text.h"
#include "host/session.h"
#include "serial/port.h"

namespace korvash {

void ExpandPlaceholders(std::string& line, const PlaceholderValues& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string tag = "%" + std::to_string(i + 1);
    const std::string& value = values[i];
    size_t at = 0;
    while ((at = line.find(tag, at)) != std::string::npos) {
      line.replace(at, tag.size(), value);
      // Steps over the inserted text: a file name containing "%3" would otherwise be found and
      // replaced without end.
      at += value.size();
    }
  }
}

PlaceholderValues TransferValues(const Session& s, const ChannelValues& channel,
                                 std::string_view file_name) {
  // Position decides the tag, so the order is fixed. The 16-bit casts print a negative port value
  // unsigned: -1 gives FFFF.
  return {
      std::to_string(channel.CommPort),
      // The session value behind %2 is never set by anything: it is 0.
      "0",
      std::string(file_name),
      channel.HandshakeText,
      std::to_string(channel.ChannelRate),
      fmt::format("{:X}", static_cast<uint16_t>(channel.PortBase)),
      fmt::format("{:X}", static_cast<uint16_t>(channel.PortIrq)),
      std::to_string(s.NodeNumber),
      WithoutTrailingBlanks(s.ExtraPath),
  };
}

void ExpandProtocolCommand(const Session& s, const ChannelValues& channel, std::string& line,
                           std::string_view file_name) {
  ExpandPlaceholders(line, TransferValues(s, channel, file_name));
}

}  // namespace korvash
