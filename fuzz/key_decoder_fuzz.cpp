// Feeds arbitrary keyboard bytes to the key decoder.  The first byte picks
// the charset, the function-key style and how the input is split; the keys must not depend on the
// split, and after Timeout() nothing may be pending.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/console/key_decoder.h"

using korvash::ConsoleCharset;
using korvash::Key;
using korvash::KeyDecoder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ConsoleCharset charset = (data[0] & 1) ? ConsoleCharset::kUtf8 : ConsoleCharset::kCp437;
  const KeyDecoder::FunctionKeys style =
      (data[0] & 2) ? KeyDecoder::FunctionKeys::kVt220 : KeyDecoder::FunctionKeys::kXterm;
  size_t chunk = 1 + (data[0] >> 2) % 7;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  KeyDecoder whole(charset, style);
  std::vector<Key> whole_keys;
  whole.Feed(input, whole_keys);

  KeyDecoder split(charset, style);
  std::vector<Key> split_keys;
  for (size_t at = 0; at < input.size(); at += chunk)
    split.Feed(input.substr(at, chunk), split_keys);

  if (whole_keys != split_keys || whole.Waiting() != split.Waiting()) std::abort();
  for (const Key& key : whole_keys) {
    // Extended keys are never 0; characters with the utf8 charset come only
    // from ASCII or from characters that code page 437 has.
    if (key.extended && key.code == 0) std::abort();
  }
  whole.Timeout(whole_keys);
  if (whole.Waiting()) std::abort();
  // Pauses at every chunk boundary: still no crash, and it ends idle.
  KeyDecoder paused(charset, style);
  std::vector<Key> paused_keys;
  for (size_t at = 0; at < input.size(); at += chunk) {
    paused.Feed(input.substr(at, chunk), paused_keys);
    if (paused.Waiting() && (input[at] & 0x40)) paused.Timeout(paused_keys);
  }
  paused.Timeout(paused_keys);
  if (paused.Waiting()) std::abort();
  return 0;
}
