// Feeds arbitrary console output to the local screen's filter.  The first
// byte picks how the output is split: what comes out and the closing bytes
// must not depend on the split, and taking the one home move after every
// whole-screen clear away gives back exactly what went in.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console/local_screen.h"

using korvash::LocalScreen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 11;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  LocalScreen whole;
  std::string whole_out;
  whole.Pass(input, whole_out);

  LocalScreen split;
  std::string split_out;
  for (size_t at = 0; at < input.size(); at += chunk)
    split.Pass(input.substr(at, chunk), split_out);

  if (whole_out != split_out) std::abort();
  if (whole.AtFreshLine() != split.AtFreshLine()) std::abort();
  if (whole.Closing() != split.Closing()) std::abort();

  const std::string clear = "\x1b[2J";
  const std::string home = "\x1b[H";
  std::string back;
  for (size_t at = 0; at < whole_out.size();) {
    back += whole_out[at++];
    if (back.ends_with(clear)) {
      if (whole_out.compare(at, home.size(), home) != 0) std::abort();
      at += home.size();
    }
  }
  if (back != input) std::abort();
  return 0;
}
