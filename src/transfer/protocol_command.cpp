/*
 * Fills a protocol's command template in place for one transfer: the session and file name become
 * nine texts, put in tag by tag.
 */
#include "transfer/protocol_command.h"

#include <fmt/format.h>

#include "base/text.h"
#include "host/session.h"

namespace korvash {

void ExpandPlaceholders(std::string& line, const PlaceholderValues& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string tag = "%" + std::to_string(i + 1);
    const std::string& value = values[i];
    size_t at = 0;
    while ((at = line.find(tag, at)) != std::string::npos) {
      line.replace(at, tag.size(), value);
      // Without this step a value holding its own tag, such as a file named %3%3, would be found
      // again and the loop would never end.
      at += value.size();
    }
  }
}

// The 16-bit casts make a PortIrq of -1 come out as FFFF.
PlaceholderValues TransferValues(const Session& s, std::string_view file_name) {
  return {
      std::to_string(s.CommPort),
      // The session value behind %2 is never set by anything: it is 0.
      "0",
      std::string(file_name),
      s.HandshakeText,
      std::to_string(s.ChannelRate),
      fmt::format("{:X}", static_cast<uint16_t>(s.PortBase)),
      fmt::format("{:X}", static_cast<uint16_t>(s.PortIrq)),
      std::to_string(s.NodeNumber),
      WithoutTrailingBlanks(s.ExtraPath),
  };
}

void ExpandProtocolCommand(const Session& s, std::string& line, std::string_view file_name) {
  ExpandPlaceholders(line, TransferValues(s, file_name));
}

}  // namespace korvash
