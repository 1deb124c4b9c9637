#include "transfer/protocol_command.h"

#include <fmt/format.h>

#include "base/text.h"
#include "term/node.h"

namespace korvash {

void ExpandPlaceholders(std::string& line, const PlaceholderValues& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string tag = "%" + std::to_string(i + 1);
    const std::string& value = values[i];
    size_t at = 0;
    while ((at = line.find(tag, at)) != std::string::npos) {
      line.replace(at, tag.size(), value);
      at += value.size();
    }
  }
}

PlaceholderValues TransferValues(const Node& s, std::string_view file_name) {
  return {
      std::to_string(s.port.channel.CommPort),
      // The session value behind %2 is never set by anything: it is 0.
      "0",
      std::string(file_name),
      s.port.channel.HandshakeText,
      std::to_string(s.port.channel.ChannelRate),
      fmt::format("{:X}", static_cast<uint16_t>(s.port.channel.PortBase)),
      fmt::format("{:X}", static_cast<uint16_t>(s.port.channel.PortIrq)),
      std::to_string(s.NodeNumber),
      WithoutTrailingBlanks(s.ExtraPath),
  };
}

void ExpandProtocolCommand(const Node& s, std::string& line, std::string_view file_name) {
  ExpandPlaceholders(line, TransferValues(s, file_name));
}

}  // namespace korvash
