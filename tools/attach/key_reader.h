// The operator's keys at korvash-attach.
//
// Keys go to the node as code page 437 bytes (typed UTF-8 is converted
// when the charset is utf8; a character code page 437 lacks is dropped),
// except for the client's own escape: Ctrl-] opens the client's prompt,
// and the next key chooses: d (or q) detaches, k takes the keyboard,
// Ctrl-] sends one Ctrl-] to the node; any other key closes the prompt and
// is dropped, with whatever else arrived with it (the rest of a function
// key's sequence).
//
// Nothing here does I/O.
#pragma once

#include <string>
#include <string_view>

#include "base/cp437.h"
#include "platform/console/console.h"

namespace korvash::attach {

inline constexpr char kEscapeKey = 0x1D;  // Ctrl-]

struct KeyActions {
  std::string keys;  // code page 437 bytes for the node
  bool take = false;
  bool detach = false;
};

class KeyReader {
 public:
  explicit KeyReader(ConsoleCharset charset) : charset_(charset) {}

  // Takes the bytes of one read from the terminal.
  KeyActions Feed(std::string_view typed);
  bool prompt_open() const { return prompt_open_; }

 private:
  void AddKey(char byte, std::string& keys);

  ConsoleCharset charset_;
  bool prompt_open_ = false;
  cp437::Utf8Decoder decoder_;
};

}  // namespace korvash::attach
