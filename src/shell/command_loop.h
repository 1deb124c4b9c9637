// The command loop: header, prompt, dispatch.
#pragma once

#include <string>
#include <string_view>

namespace korvash {

struct Session;

[[noreturn]] void CommandLoop(Session& s);

// Where a command comes back to.
enum class Next { kHeader, kPrompt };

// One row of the dispatch table.
struct CommandRow {
  const char* name;
  bool (*matches)(std::string_view line);
  Next (*run)(Session& s, const std::string& line);
};

}  // namespace korvash
