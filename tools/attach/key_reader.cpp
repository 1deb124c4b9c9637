#include "key_reader.h"

namespace korvash::attach {

void KeyReader::AddKey(char byte, std::string& keys) {
  if (charset_ == ConsoleCharset::kCp437) {
    keys += byte;
    return;
  }
  char32_t points[2];
  const int n = decoder_.Feed(static_cast<uint8_t>(byte), points);
  for (int i = 0; i < n; ++i) {
    if (auto pc = cp437::FromUnicode(points[i])) keys += static_cast<char>(*pc);
  }
}

KeyActions KeyReader::Feed(std::string_view typed) {
  KeyActions actions;
  for (size_t i = 0; i < typed.size(); ++i) {
    const char byte = typed[i];
    if (prompt_open_) {
      prompt_open_ = false;
      switch (byte) {
        case 'd':
        case 'D':
        case 'q':
        case 'Q':
          actions.detach = true;
          return actions;
        case 'k':
        case 'K':
          actions.take = true;
          break;
        case kEscapeKey:
          AddKey(byte, actions.keys);
          break;
        default:
          return actions;  // the prompt closes; the rest of the key goes with it
      }
      continue;
    }
    // Ctrl-] inside a UTF-8 sequence breaks it: the decoder starts afresh.
    if (byte == kEscapeKey) {
      decoder_.Reset();
      prompt_open_ = true;
      continue;
    }
    AddKey(byte, actions.keys);
  }
  return actions;
}

}  // namespace korvash::attach
