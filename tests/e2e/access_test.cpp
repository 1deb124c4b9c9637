// The access check of the real program on a demo host: who is refused and
// how, what is logged, and that the password goes nowhere.
#include <dirent.h>
#include <signal.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "harness/host_fixture.h"
#include "harness/key_bytes.h"
#include "harness/program_run.h"
#include "harness/screen_bytes.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kSystemName[] = "Korvash Demo BBS";
constexpr char kPassword[] = "Sesame42";
constexpr milliseconds kRefusalWait{9000};

std::string Code(char c) {
  return std::string{'\x03', c};
}

HostOptions Demo() {
  HostOptions options;
  options.password = kPassword;
  return options;
}

// Node 0 at the console, code page 437 on the screen so that the bytes are
// the program's own.
RunOptions Local() {
  RunOptions options;
  options.args = {"0"};
  options.charset = "cp437";
  return options;
}

// Node 0's caller is record `user` of the user file.
void SeatCaller(HostFixture& host, int user) {
  host.SetRecord("CTL/control.dat", 1, {"NodeUserRecord=" + std::to_string(user)});
}

std::vector<std::string> Changes(const HostSnapshot& before, const HostFixture& host) {
  return SnapshotChanges(before, host.Snapshot());
}

// What was added to a file since the snapshot (the file only grew).
std::string Added(const HostSnapshot& before, const HostFixture& host, const std::string& name) {
  std::string now = host.ReadHostFile(name).value_or("");
  auto old = before.find(name);
  std::string was = old == before.end() ? "" : old->second;
  if (now.compare(0, was.size(), was) != 0) return "(rewritten) " + now;
  return now.substr(was.size());
}

// The seconds since the epoch that "MM-DD-YYYY HH:MM:SS" names in local time.
time_t LocalSeconds(const std::string& stamp) {
  struct tm fields = {};
  if (::strptime(stamp.c_str(), "%m-%d-%Y %H:%M:%S", &fields) == nullptr) return -1;
  fields.tm_isdst = -1;
  return std::mktime(&fields);
}

// The refusal box as the screen receives it for a caller whose normal
// colour is 9 (cyan), terminal mode 2: the clear, then three lines.
std::string RefusalBoxBytes() {
  const std::string rule(44, '\xC4');
  return "\x1b[0m\x1b[36m" + kConsoleClear + "\x1b[1;44;37m\xDA" + rule + "\xBF\x1b[0m\r\n" +
         "\x1b[1;44m\xB3 This utility is for system operators only! \xB3" + "\x1b[0m\r\n" +
         "\x1b[1;44m\xC0" + rule + "\xD9\x1b[0m\r\n";
}

TEST(Access, ACallerNotListedSeesTheBoxForFiveSecondsAndNothingIsLogged) {
  HostFixture host(Demo());
  SeatCaller(host, 3);  // Wendy Marsh is not in korvash.ctl
  const HostSnapshot before = host.Snapshot();
  ProgramRun run(host, Local());
  ASSERT_TRUE(run.Expect(Side::kConsole, RefusalBoxBytes()));
  const auto shown = std::chrono::steady_clock::now();
  EXPECT_EQ(run.WaitExit(kRefusalWait), 0);
  const auto waited = std::chrono::steady_clock::now() - shown;
  EXPECT_GE(waited, milliseconds(4000));
  EXPECT_EQ(run.unmatched(Side::kConsole),
            std::string("\r\nReturning you to ") + kSystemName + "\r\n" + kConsoleEnd);
  EXPECT_THAT(run.transcript(Side::kConsole), Not(HasSubstr("Password")));
  EXPECT_EQ(Changes(before, host), std::vector<std::string>{});
}

TEST(Access, ALevelTooLowWritesBothLogLinesWithTheProgramsTimeAndRefuses) {
  HostFixture host(Demo());
  SeatCaller(host, 2);  // Tobias Grant is listed with level 50; 255 is demanded
  // The program's clock runs a known distance from the system's.
  const double offset = -86400.0 * 400 + 1234;
  host.SetClockOffset(offset);
  const HostSnapshot before = host.Snapshot();
  const time_t earliest = std::time(nullptr) + static_cast<time_t>(offset) - 1;
  ProgramRun run(host, Local());
  ASSERT_TRUE(run.Expect(Side::kConsole, " This utility is for system operators only! "));
  const time_t latest = std::time(nullptr) + static_cast<time_t>(offset) + 1;

  EXPECT_EQ(Added(before, host, "DATA/BBS.LOG"),
            "CH 0 " + Code('6') + "WARNING: " + Code('0') +
                "Tobias Grant tried to access Korvash illegally." + Code('0') + "\r\n");
  const std::string shell_log = host.ReadHostFile("DATA/KORVASH.LOG").value_or("");
  const std::string tail =
      " WARNING: Tobias Grant tried to access Korvash illegally (acc. < 255).\r\n";
  ASSERT_EQ(shell_log.size(), 19 + tail.size()) << EscapeBytes(shell_log);
  EXPECT_EQ(shell_log.substr(19), tail);
  const time_t stamp = LocalSeconds(shell_log.substr(0, 19));
  EXPECT_GE(stamp, earliest) << shell_log;
  EXPECT_LE(stamp, latest) << shell_log;

  EXPECT_EQ(run.WaitExit(kRefusalWait), 0);
  EXPECT_THAT(Changes(before, host),
              ::testing::UnorderedElementsAre("changed DATA/BBS.LOG", "new DATA/KORVASH.LOG"));
}

TEST(Access, AWrongPasswordIsLoggedAndEndsAtOnceWithoutTheBox) {
  HostFixture host(Demo());
  const HostSnapshot before = host.Snapshot();
  ProgramRun run(host, Local());
  ASSERT_TRUE(run.Expect(Side::kConsole, kPasswordPrompt));
  run.Send(Side::kConsole, "Sesame43\r");
  ASSERT_TRUE(run.Expect(Side::kConsole, "XXXXXXXX"));
  const auto typed = std::chrono::steady_clock::now();
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - typed, milliseconds(3000));
  EXPECT_THAT(
      run.unmatched(Side::kConsole),
      ::testing::EndsWith(std::string("Returning you to ") + kSystemName + "\r\n" + kConsoleEnd));
  EXPECT_THAT(run.transcript(Side::kConsole), Not(HasSubstr("operators only")));
  EXPECT_THAT(run.transcript(Side::kConsole), Not(HasSubstr("Sesame43")));

  EXPECT_EQ(Added(before, host, "DATA/BBS.LOG"),
            "CH 0 " + Code('2') + "CAUTION:" + Code('0') +
                " Reed Calloway tried to access Korvash with an invalid password.\r\n");
  const std::string shell_log = host.ReadHostFile("DATA/KORVASH.LOG").value_or("");
  EXPECT_THAT(shell_log, ::testing::MatchesRegex("[0-9][0-9]-[0-9][0-9]-[0-9]{4} "
                                                 "[0-9][0-9]:[0-9][0-9]:[0-9][0-9] CAUTION: "
                                                 "Reed Calloway failed access\r\n"));
  EXPECT_THAT(Changes(before, host),
              ::testing::UnorderedElementsAre("changed DATA/BBS.LOG", "new DATA/KORVASH.LOG"));
}

TEST(Access, ThePasswordIsEchoedAsXAndWrittenNowhere) {
  HostFixture host(Demo());
  ProgramRun run(host, Local());
  ASSERT_TRUE(run.Expect(Side::kConsole, kPasswordPrompt));
  run.Send(Side::kConsole, "sesame42\r");  // letter case does not count
  ASSERT_TRUE(run.Expect(Side::kConsole, "XXXXXXXX"));
  ASSERT_TRUE(run.Expect(Side::kConsole, "Korvash:\\>"));

  // In the shell now: the node shows it, and the logs say who entered.
  const std::string nodes = host.ReadHostFile("CTL/control.dat").value_or("");
  ASSERT_GE(nodes.size(), 106u);
  EXPECT_EQ(nodes.substr(4, 24), "Korvash 2.13            ");
  EXPECT_THAT(host.ReadHostFile("DATA/BBS.LOG").value_or(""),
              HasSubstr("CH 0 Reed Calloway entered Korvash" + Code('0') + "\r\n"));

  run.Send(Side::kConsole, "EXIT\r");
  EXPECT_EQ(run.WaitExit(), 0);
  for (const std::string secret : {"Sesame42", "SESAME42", "sesame42"}) {
    SCOPED_TRACE(secret);
    for (Side side : {Side::kConsole, Side::kCaller}) {
      EXPECT_THAT(run.transcript(side), Not(HasSubstr(secret)));
    }
    for (const auto& [name, contents] : host.Snapshot()) {
      if (name == "KORVASH/korvash.ctl") continue;  // where the operator keeps it
      EXPECT_THAT(contents, Not(HasSubstr(secret))) << name;
    }
  }
}

TEST(Access, MissingHostFilesEndWithAMessageAndStatusZero) {
  struct Case {
    std::string file;
    std::string message;
    bool returning;  // the host's name is known by then
  } cases[] = {
      {"KORVASH/korvash.ctl", "C:\\KORVASH\\KORVASH.CTL not found", true},
      {"MAIN.CFG", "C:\\MAIN.CFG not found", false},
      {"syspaths.cfg", "C:\\SYSPATHS.CFG not found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    HostFixture host(Demo());
    std::filesystem::remove(host.host_dir() + "/" + c.file);
    const HostSnapshot before = host.Snapshot();
    ProgramRun run(host, Local());
    EXPECT_EQ(run.WaitExit(), 0);
    const std::string& screen = run.transcript(Side::kConsole);
    // Once: standard error is the console's own terminal here.
    EXPECT_THAT(screen, ::testing::StartsWith(c.message + "\r\n"));
    EXPECT_THAT(screen, Not(HasSubstr("korvash: ")));
    EXPECT_EQ(screen.find(std::string("Returning you to ") + kSystemName) != std::string::npos,
              c.returning);
    EXPECT_EQ(Changes(before, host), std::vector<std::string>{});
  }
}

// The process that the shell started for the program.
pid_t ChildOf(pid_t parent) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (struct dirent* entry = ::readdir(proc)) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent) {
      found = std::atoi(entry->d_name);
      break;
    }
  }
  ::closedir(proc);
  return found;
}

TEST(Access, SigtermAtThePasswordPromptEndsWithStatusZeroAndTheTerminalRestored) {
  HostFixture host(Demo());
  const HostSnapshot before = host.Snapshot();
  RunOptions options = Local();
  // A shell runs the program and then shows the terminal's modes.
  options.program = {"/bin/sh", "-c", "\"$0\" 0; echo \"status=$?\"; stty -a", KORVASH_BINARY};
  ProgramRun run(host, options);
  ASSERT_TRUE(run.Expect(Side::kConsole, kPasswordPrompt));
  run.Send(Side::kConsole, "Ses");
  ASSERT_TRUE(run.Expect(Side::kConsole, "XXX"));
  pid_t program = ChildOf(run.pid());
  ASSERT_GT(program, 0);
  ASSERT_EQ(::kill(program, SIGTERM), 0);
  ASSERT_TRUE(run.Expect(Side::kConsole, std::string("Returning you to ") + kSystemName));
  ASSERT_TRUE(run.Expect(Side::kConsole, "status=0"));
  EXPECT_EQ(run.WaitExit(), 0);
  const std::string modes = run.unmatched(Side::kConsole);
  EXPECT_THAT(modes, HasSubstr(" icanon"));
  EXPECT_THAT(modes, Not(HasSubstr("-icanon")));
  EXPECT_THAT(modes, Not(HasSubstr("-echo ")));
  // Nothing is logged for a SIGTERM.
  EXPECT_EQ(Changes(before, host), std::vector<std::string>{});
}

}  // namespace
}  // namespace korvash::testing
