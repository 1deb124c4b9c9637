// korvash.ctl from arbitrary bytes: the reader never fails but for the one
// short-file error, and every name it gives is found again by Lists.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/control_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto file = korvash::ParseControlFile(bytes);
  if (file.is_error()) {
    if (korvash::SplitTextLines(bytes).size() >= 2) std::abort();
    return 0;
  }
  const korvash::ControlFile& ctl = file.value();
  (void)ctl.RequiredLevel();
  (void)ctl.PasswordIsSystemKeyword();
  for (const std::string& name : ctl.names) {
    if (name.find_first_of("\r\n") != std::string::npos) std::abort();
    if (!ctl.Lists(name + "   ")) std::abort();
  }
  return 0;
}
