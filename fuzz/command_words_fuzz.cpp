// The command interpreter's word splitter: any bytes must split without
// fault, and the words must be consistent with the rules they follow.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/command/interpreter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto words = korvash::SplitCommandWords(line);
  auto pieces = korvash::SplitCommandSwitches(line);

  size_t word_bytes = 0;
  for (const std::string& word : words) {
    // Quotes are removed, and blanks only survive inside quotes.
    if (word.find('"') != std::string::npos) std::abort();
    word_bytes += word.size();
  }
  if (word_bytes > size) std::abort();

  // Splitting off switches moves no byte: the pieces hold the words' bytes.
  size_t piece_bytes = 0;
  for (const korvash::CommandWord& piece : pieces) {
    if (piece.is_switch && (piece.text.empty() || piece.text[0] != '/')) std::abort();
    piece_bytes += piece.text.size();
  }
  if (piece_bytes != word_bytes || pieces.size() < words.size()) std::abort();

  for (const std::string& word : words) {
    (void)korvash::IsDosPathWord(word);
    (void)korvash::DosWildcardMatch(word, line);
    (void)korvash::DosWildcardMatch(line, word);
  }
  return 0;
}
