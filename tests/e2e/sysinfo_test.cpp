// WHO, MEM and SYSINFO in a local session of the real program, on a
// machine fixed by a KORVASH_MACHINE file that also holds mistakes.
#include <time.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "harness/e2e_session.h"
#include "harness/host_fixture.h"
#include "harness/program_run.h"
#include "harness/screen_bytes.h"

namespace korvash::testing {
namespace {

// A 286 AT of 1989 with an EGA, 1 MB of extended and 32 MB of expanded
// memory; lines 13 and 14 cannot be read.
constexpr const char* kMachineFile =
    "# the test machine\n"
    "model_byte = FCh\n"
    "bios_date_area = 06/10/89\n"
    "equipment_word = 0x4241\n"
    "conventional_kb = 640\n"
    "extended_kb = 1024\n"
    "ems = 2048/1024\n"
    "video = ega-colour\n"
    "dos_version = 3.30\n"
    "cpu = 80286\n"
    "fpu = 80287\n"
    "free_memory = 400000\n"
    "colour = blue\n"
    "model_byte = XT\n";

// The text as the screen shows it: escape sequences removed, lines split at
// CR LF.
std::vector<std::string> ScreenLines(const std::string& text) {
  const std::string plain = testing::WithoutEscapes(text);
  std::vector<std::string> lines;
  size_t start = 0;
  size_t end;
  while ((end = plain.find("\r\n", start)) != std::string::npos) {
    lines.push_back(plain.substr(start, end - start));
    start = end + 2;
  }
  lines.push_back(plain.substr(start));
  return lines;
}

// A local session on the test machine, without pause prompts in the middle
// of a report.
SessionSetup OnTheTestMachine() {
  SessionSetup setup;
  setup.caller = {"PageLength=0"};
  setup.machine = kMachineFile;
  return setup;
}

// Types a command and returns the screen lines up to the next prompt, from
// the line after the command's echo.
std::vector<std::string> Report(E2eSession& session, const std::string& line) {
  ProgramRun& run = *session.run;
  run.Send(kConsole, line + "\r");
  const std::string before = run.unmatched(kConsole);
  const size_t start = run.transcript(kConsole).size() - before.size();
  if (!run.Expect(kConsole, kPrompt)) {
    ADD_FAILURE() << "no prompt after " << line;
    return {};
  }
  const std::string& all = run.transcript(kConsole);
  const size_t end = all.size() - run.unmatched(kConsole).size() - kPrompt.size();
  std::vector<std::string> lines = ScreenLines(all.substr(start, end - start));
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    EXPECT_NE(lines.front().find(line), std::string::npos) << "the echo";
    lines.erase(lines.begin());
  }
  return lines;
}

TEST(Sysinfo, ReportsShowTheMachineOfTheFileAndItsMistakesAreToldOnce) {
  E2eSession session(OnTheTestMachine());
  ASSERT_TRUE(session.Expect(kPasswordPrompt));
  const std::string problems_at_start = session.run->transcript(kConsole);
  session.Type(session.host.password() + "\r");
  ASSERT_TRUE(session.Expect(kPrompt));
  for (const char* problem : {"line 13: unknown name \"colour\"", "line 14: bad value \"XT\""}) {
    EXPECT_NE(problems_at_start.find(problem), std::string::npos) << problem;
  }

  std::vector<std::string> system = Report(session, "sysinfo");
  // The opening banner's box, then the report.
  ASSERT_GE(system.size(), 13u);
  EXPECT_NE(system[system.size() - 13].find("Korvash Version 2.13"), std::string::npos);
  EXPECT_EQ(std::vector<std::string>(system.end() - 10, system.end()),
            (std::vector<std::string>{
                "  Computer type    : Generic AT Class",
                "  Processor        : 80286                DOS Version  : 3.30",
                "  Math Coprocessor : Yes                  ROM BIOS Date: 06/10/89",
                "",
                "  Display       : EGA Graphics",
                "  Floppy drives : 2",
                "  Parallel ports: 1",
                "  Serial ports  : 1",
                "",
                "",
            }));

  std::vector<std::string> mem = Report(session, "MEMORY");
  ASSERT_GE(mem.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(mem.end() - 8, mem.end()),
            (std::vector<std::string>{
                "",
                "                                Total               Free",
                std::string(60, '\xC4'),
                "  Conventional Memory Total :  640 Kbytes" + std::string(8, ' ') + "391 Kbytes",
                "  Extended memory (BIOS)     : 1024 Kbytes",
                "  Expanded Memory Total     : 32768 Kbytes" + std::string(7, ' ') + "16384 Kbytes",
                "",
                "",
            }));

  std::vector<std::string> who = Report(session, "who");
  const std::string rule(75, '\xC4');
  ASSERT_GE(who.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(who.end() - 8, who.end()),
            (std::vector<std::string>{
                "    # Name                             Location                 Ch   Baud",
                rule,
                "    1 Reed Calloway                    Korvash 2.13              0   Local",
                "    2 Tobias Grant                     Reading messages          1   28800",
                "    0                                  Waiting...                2   38400",
                rule,
                "",
                "",
            }));

  // The file was read once, at the start: no report tells its mistakes
  // again.
  const std::string& all = session.run->transcript(kConsole);
  EXPECT_EQ(Count(all, "line 13:"), Count(problems_at_start, "line 13:"));
  EXPECT_GE(Count(problems_at_start, "line 13:"), 1u);

  session.Type("exit\r");
  EXPECT_EQ(session.run->WaitExit(), 0);
}

}  // namespace
}  // namespace korvash::testing
