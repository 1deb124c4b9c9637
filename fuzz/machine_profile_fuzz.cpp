// The KORVASH_MACHINE parser on arbitrary bytes: it must not crash, every
// problem must name a line of the input and carry printable text only, and
// the merged profile must keep its limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/pc/machine_profile.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

size_t CountLines(std::string_view text) {
  size_t lines = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      ++lines;
    }
  }
  bool ends_with_break = !text.empty() && (text.back() == '\n' || text.back() == '\r');
  return lines + (text.empty() || ends_with_break ? 0 : 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  korvash::MachineFile file = korvash::ParseMachineFile(text);

  size_t lines = CountLines(text);
  Check(file.problems.size() <= lines);
  size_t last_line = 0;
  for (const std::string& problem : file.problems) {
    Check(problem.compare(0, 5, "line ") == 0);
    size_t colon = problem.find(": ");
    Check(colon != std::string::npos && colon > 5);
    size_t number = std::stoul(problem.substr(5, colon - 5));
    Check(number >= 1 && number <= lines && number > last_line);
    last_line = number;
    for (char c : problem) Check(c >= 0x20 && c < 0x7F);
  }

  korvash::HostFacts host;
  host.memory_total_bytes = 8ull << 20;
  host.memory_available_bytes = 6ull << 30;
  host.serial_ports = 2;
  korvash::MachineProfile profile = korvash::MergeMachineProfile(file, host);
  Check(profile.free_memory <= korvash::kMaxFreeMemory);
  if (!file.equipment_word) Check(((profile.equipment_word >> 9) & 7) == 2);
  return 0;
}
