/*
 * Connects typed lines to their reports: a row's matcher tests the line, and its runner prints the
 * report to the session and asks for the prompt again.
 */
#include "sysinfo/commands.h"

#include <string>
#include <string_view>

#include "startup/who.h"
#include "sysinfo/reports.h"
#include "term/output.h"

namespace korvash {

namespace {

// The match is exact, so the line must arrive in upper case and without blanks around it.
bool IsSysinfo(std::string_view line) {
  return line == "SYSINFO";
}

bool IsWho(std::string_view line) {
  return line == "WHO";
}

bool IsMem(std::string_view line) {
  return line == "MEM" || line == "MEMORY";
}

Next RunSysinfo(Session& s, const std::string&) {
  SystemReport(s);
  return Next::kPrompt;
}

Next RunWho(Session& s, const std::string&) {
  WhoListing(s);
  EmitNewLine(s);
  return Next::kPrompt;
}

Next RunMem(Session& s, const std::string&) {
  MemoryReport(s);
  EmitNewLine(s);
  return Next::kPrompt;
}

}  // namespace

// `constinit` guarantees the rows are ready before any run-time initialization can use them.
constinit const CommandRow kSysinfoRow{"SYSINFO", IsSysinfo, RunSysinfo};
constinit const CommandRow kWhoRow{"WHO", IsWho, RunWho};
constinit const CommandRow kMemRow{"MEM", IsMem, RunMem};

}  // namespace korvash
