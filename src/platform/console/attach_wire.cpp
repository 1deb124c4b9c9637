#include "platform/console/attach_wire.h"

#include <algorithm>
#include <charconv>

namespace korvash::attach {
namespace {

constexpr std::string_view kGreetingPrefix = "KORVASH-ATTACH 1 ";

bool IsAsciiLetter(uint8_t byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

}  // namespace

void PutHeader(char* at, char type, size_t length) {
  const auto value = static_cast<uint32_t>(length);
  at[0] = type;
  at[1] = static_cast<char>(value >> 24);
  at[2] = static_cast<char>(value >> 16);
  at[3] = static_cast<char>(value >> 8);
  at[4] = static_cast<char>(value);
}

void AppendFrame(std::string& out, char type, std::string_view payload) {
  char header[kHeaderSize];
  PutHeader(header, type, payload.size());
  out.append(header, kHeaderSize);
  out.append(payload);
}

std::string EncodeFrame(char type, std::string_view payload) {
  std::string out;
  out.reserve(kHeaderSize + payload.size());
  AppendFrame(out, type, payload);
  return out;
}

bool FrameDecoder::Feed(std::string_view bytes, std::vector<Frame>& out) {
  size_t at = 0;
  while (error_ == Error::kNone && at < bytes.size()) {
    if (remaining_ == 0 && !skipping_ && current_.type == 0) {
      // Reading a header.
      const uint8_t byte = static_cast<uint8_t>(bytes[at++]);
      if (header_used_ == 0 && !IsAsciiLetter(byte)) {
        error_ = Error::kBadType;
        break;
      }
      header_[header_used_++] = byte;
      if (header_used_ < kHeaderSize) continue;
      header_used_ = 0;
      const size_t length = (size_t{header_[1]} << 24) | (size_t{header_[2]} << 16) |
                            (size_t{header_[3]} << 8) | size_t{header_[4]};
      if (length > max_payload_) {
        error_ = Error::kTooLong;
        break;
      }
      const char type = static_cast<char>(header_[0]);
      remaining_ = length;
      if (wanted_.find(type) == std::string::npos) {
        skipping_ = remaining_ > 0;
        continue;
      }
      current_.type = type;
      current_.payload.clear();
      current_.payload.reserve(length);
    } else {
      const size_t take = std::min(remaining_, bytes.size() - at);
      if (!skipping_) current_.payload.append(bytes.substr(at, take));
      at += take;
      remaining_ -= take;
      if (remaining_ == 0) skipping_ = false;
    }
    if (remaining_ == 0 && current_.type != 0) {
      out.push_back(std::move(current_));
      current_ = Frame{};
    }
  }
  return error_ == Error::kNone;
}

std::string GreetingLine(int node) {
  return std::string(kGreetingPrefix) + "node " + std::to_string(node) + "\r\n";
}

std::string RefusalLine(int node, unsigned long uid) {
  return "korvash: node " + std::to_string(node) + ": attach refused: user id " +
         std::to_string(uid) + " is not the node's user\r\n";
}

Greeting ReadGreeting(std::string_view buffered) {
  Greeting greeting;
  const size_t end = buffered.substr(0, kMaxLine).find('\n');
  std::string_view line;
  if (end == std::string_view::npos) {
    if (buffered.size() < kMaxLine) return greeting;
    greeting.consumed = kMaxLine;
    line = buffered.substr(0, kMaxLine);
  } else {
    greeting.consumed = end + 1;
    line = buffered.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  greeting.line = std::string(line);
  if (end == std::string_view::npos || !line.starts_with(kGreetingPrefix)) {
    greeting.kind = Greeting::Kind::kOther;
    return greeting;
  }
  greeting.kind = Greeting::Kind::kAccepted;
  std::string_view rest = line.substr(kGreetingPrefix.size());
  if (rest.starts_with("node ")) {
    rest.remove_prefix(5);
    int node = 0;
    auto [next, error] = std::from_chars(rest.data(), rest.data() + rest.size(), node);
    if (error == std::errc() && next == rest.data() + rest.size() && node >= 0)
      greeting.node = node;
  }
  return greeting;
}

std::optional<char> HelloMode(std::string_view payload) {
  if (payload.size() != 1 || (payload[0] != kWatch && payload[0] != kKeyboard)) return std::nullopt;
  return payload[0];
}

}  // namespace korvash::attach
