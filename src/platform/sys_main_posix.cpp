/*
 * Gives the entry code its environment, directory, signal and output calls; both writers go
 * through WriteAll, one dropping its result and the other reducing it to a bool.
 */
#include "platform/sys_main_posix.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sys_posix.h"

namespace korvash::sys {

std::optional<std::string> GetEnv(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing yields an empty string, distinct from nullopt.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ErrorOr<std::string> CurrentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // Only ERANGE, a buffer too small, is worth another round. The size doubles from 4096 and
    // reaches 1 MiB after 8 doublings, where ERANGE too becomes an Error.
    if (errno != ERANGE || buffer.size() >= (1u << 20)) return Error::FromErrno(errno, "getcwd");
    buffer.resize(buffer.size() * 2);
  }
}

ErrorOr<void> IgnoreSignal(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(signal_number, &action, nullptr) != 0) {
    return Error::FromErrno(errno, "sigaction " + std::to_string(signal_number));
  }
  return {};
}

void WriteStandardError(std::string_view line) {
  // Joined first, so that text and newline go out in one WriteAll.
  std::string text(line);
  text += '\n';
  (void)WriteAll(STDERR_FILENO, text.data(), text.size());
}

bool WriteStandardOutput(std::string_view text) {
  return !WriteAll(STDOUT_FILENO, text.data(), text.size()).is_error();
}

}  // namespace korvash::sys
