// Start-up of the real program, and the end-to-end harness proven against
// a known program (/bin/sh) before it is trusted with the real one.
#include <errno.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "harness/host_fixture.h"
#include "harness/program_run.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;

// Tries the harness on small shell scripts whose output and exit status are known in advance, then
// uses it to start the real program with a node number it must refuse. Program puts a command of
// the test's choice in place of the real one; a run whose options leave that field alone starts
// the real program. The harness tests work on a bare host from NoDemo, while the start-up test
// needs a full one, whose snapshots before and after the run are compared.
RunOptions Program(std::vector<std::string> argv) {
  RunOptions options;
  options.program = std::move(argv);
  return options;
}

HostOptions NoDemo() {
  HostOptions options;
  // Leaves the host directory empty, which the snapshot test relies on when it lists exactly the
  // files it made itself.
  options.demo = false;
  return options;
}

bool ProcessGone(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the process exists. ESRCH is demanded because
  // a refusal for lack of permission would mean that it does. A child that has ended but was not
  // waited for still exists, so true also means that it was reaped.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Splits at CR or LF and drops empty pieces, so the CRLF of console output leaves no blank lines
// between: "a\r\n\r\nb" gives "a" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(Harness, ExpectFollowsTheConsoleAndKeysReachTheProgram) {
  HostFixture host(NoDemo());
  ProgramRun run(
      host, Program({"/bin/sh", "-c", "printf 'hello hello'; read x; echo \"got $x\"; exit 7"}));
  ASSERT_TRUE(run.Expect(Side::kConsole, "hello"));
  // The second match starts after the first.
  ASSERT_TRUE(run.Expect(Side::kConsole, "hello"));
  EXPECT_FALSE(run.Expect(Side::kConsole, "hello", milliseconds(50)));
  // The console behaves as a terminal: the CR typed ends the shell's read, and the bare newline of
  // echo arrives as CRLF.
  run.Send(Side::kConsole, "world\r");
  ASSERT_TRUE(run.Expect(Side::kConsole, "got world\r\n"));
  EXPECT_EQ(run.WaitExit(), 7);
  EXPECT_EQ(run.transcript(Side::kCaller), "");
}

TEST(Harness, ATimeOutShowsWhatArrivedAndTheRunIsCleanedUp) {
  HostFixture host(NoDemo());
  // Kept outside the block so that the process can still be looked up after its run has been
  // destroyed.
  pid_t pid = -1;
  {
    ProgramRun run(host,
                   Program({"/bin/sh", "-c", "printf 'line one\\n\\033[1mbold\\007'; read x"}));
    pid = run.pid();
    ASSERT_TRUE(run.Expect(Side::kConsole, "bold"));
    const auto start = std::chrono::steady_clock::now();
    ::testing::AssertionResult missing = run.Expect(Side::kConsole, "never", milliseconds(200));
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(missing);
    // The lower bound shows that the whole time was waited, the upper one that the wait did not go
    // on long after it.
    EXPECT_GE(waited, milliseconds(200));
    EXPECT_LT(waited, milliseconds(2000));
    const std::string message = missing.message();
    EXPECT_NE(message.find("expected on the console: \"never\""), std::string::npos) << message;
    EXPECT_NE(message.find("not seen within 200 ms"), std::string::npos) << message;
    EXPECT_NE(message.find("is still running"), std::string::npos) << message;
    // The bell comes after "bold", the last match, so it is unmatched output that the message has
    // to show in readable form.
    EXPECT_NE(message.find("\\x07"), std::string::npos) << message;
    // Running out of time gives no status and leaves the process alone; it is the end of the block
    // that stops it.
    EXPECT_EQ(run.WaitExit(milliseconds(100)), std::nullopt);
    EXPECT_FALSE(ProcessGone(pid));
  }
  EXPECT_TRUE(ProcessGone(pid));

  // The backslash is doubled so that a real one cannot be mistaken for the start of an escape.
  EXPECT_EQ(EscapeBytes("a\\b\r\n\t\x1b[0m\x01\xff"), "a\\\\b\\r\\n\\t\\e[0m\\x01\\xFF");
}

TEST(Harness, TheCallersLineIsDescriptorThree) {
  HostFixture host(NoDemo());
  ProgramRun run(
      host, Program({"/bin/sh", "-c", "printf ping >&3; read y <&3; printf 'pong:%s' \"$y\" >&3"}));
  ASSERT_TRUE(run.Expect(Side::kCaller, "ping"));
  // The shell's read returns only at a line end, so the newline has to be sent with the text.
  run.Send(Side::kCaller, "back\n");
  ASSERT_TRUE(run.Expect(Side::kCaller, "pong:back"));
  EXPECT_EQ(run.WaitExit(), 0);
  EXPECT_EQ(run.transcript(Side::kConsole), "");
  EXPECT_FALSE(run.Expect(Side::kCaller, "more", milliseconds(50)));
}

TEST(Harness, TheEnvironmentIsCleanAndItsStandInsAreHarmless) {
  HostFixture host(NoDemo());
  ::setenv("KORVASH_HARNESS_LEAK", "1", 1);
  ::setenv("KORVASH_LINE", "fd:9", 1);
  RunOptions options =
      Program({"/bin/sh", "-c", "pwd; env; /bin/sh -c \"$KORVASH_REBOOT\"; \"$SHELL\""});
  options.charset = "cp437";
  ProgramRun run(host, options);
  // The status is held back until both variables are removed again. An ASSERT before that would
  // return at once and leave them set for later tests in the same process.
  auto status = run.WaitExit();
  ::unsetenv("KORVASH_HARNESS_LEAK");
  ::unsetenv("KORVASH_LINE");
  ASSERT_EQ(status, 0) << run.transcript(Side::kConsole);

  std::vector<std::string> lines = Lines(run.transcript(Side::kConsole));
  ASSERT_FALSE(lines.empty());
  // The script's first command is pwd, so this shows that programs start in the host directory.
  EXPECT_EQ(lines.front(), host.host_dir());
  std::map<std::string, std::string> env;
  for (size_t i = 1; i < lines.size(); ++i) {
    // Splits at the first equals sign only, because a value may hold one too:
    // KORVASH_DRIVES=C=/dir gives the value "C=/dir".
    size_t equals = lines[i].find('=');
    if (equals != std::string::npos) env[lines[i].substr(0, equals)] = lines[i].substr(equals + 1);
  }
  EXPECT_EQ(env["KORVASH_CLOCK_FILE"], host.clock_file());
  EXPECT_EQ(env["KORVASH_REBOOT"], host.reboot_command());
  EXPECT_EQ(env["SHELL"], host.shell_program());
  EXPECT_EQ(env["HOME"], host.home_dir());
  EXPECT_EQ(env["KORVASH_DRIVES"], "C=" + host.host_dir());
  EXPECT_EQ(env["KORVASH_CONSOLE"], "tty");
  EXPECT_EQ(env["KORVASH_CONSOLE_CHARSET"], "cp437");
  EXPECT_EQ(env["TERM"], "xterm");
  EXPECT_EQ(env["LANG"], "C.UTF-8");
  // Checked with count, since operator[] would add the missing name with an empty value.
  EXPECT_EQ(env.count("KORVASH_LINE"), 0u);
  EXPECT_EQ(env.count("KORVASH_HARNESS_LEAK"), 0u);
  EXPECT_TRUE(host.rebooted());
  EXPECT_TRUE(host.shell_ran());

  RunOptions telnet = Program({"/bin/sh", "-c", "echo \"line=$KORVASH_LINE\""});
  telnet.line = LineKind::kTelnet;
  ProgramRun with_line(host, telnet);
  EXPECT_TRUE(with_line.Expect(Side::kConsole, "line=telnet-fd:3"));
}

TEST(Harness, TheClockFileAndHostFilesCanBeReadAndMoved) {
  HostFixture host(NoDemo());
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
  };
  EXPECT_EQ(read(host.clock_file()), "0.000");
  host.SetClockOffset(-90.5);
  // Advancing adds to the offset already set: -90.5 + 30 = -60.5.
  host.AdvanceClock(30);
  EXPECT_EQ(read(host.clock_file()), "-60.500");

  std::filesystem::create_directory(host.host_dir() + "/Data");
  // The temporary stream is closed at the end of the statement, so the text is in the file before
  // it is read back.
  std::ofstream(host.host_dir() + "/Data/bbs.LOG") << "logged\r\n";
  // Found in spite of the different case in both the directory and the file name.
  EXPECT_EQ(host.ReadHostFile("DATA/BBS.log"), "logged\r\n");
  EXPECT_EQ(host.ReadHostFile("DATA/NONE.LOG"), std::nullopt);
  const HostSnapshot before = host.Snapshot();
  EXPECT_EQ(before, (HostSnapshot{{"Data/", ""}, {"Data/bbs.LOG", "logged\r\n"}}));
  // Snapshots, unlike ReadHostFile, keep the exact case, so the same text under BBS.LOG counts as
  // one file removed and one new.
  std::filesystem::remove(host.host_dir() + "/Data/bbs.LOG");
  std::ofstream(host.host_dir() + "/Data/BBS.LOG") << "logged\r\n";
  std::ofstream(host.host_dir() + "/KORVASH.LOG") << "";
  EXPECT_EQ(
      SnapshotChanges(before, host.Snapshot()),
      (std::vector<std::string>{"removed Data/bbs.LOG", "new Data/BBS.LOG", "new KORVASH.LOG"}));
  const HostSnapshot renamed = host.Snapshot();
  std::ofstream(host.host_dir() + "/Data/BBS.LOG", std::ios::app) << "more\r\n";
  EXPECT_EQ(SnapshotChanges(renamed, host.Snapshot()),
            std::vector<std::string>{"changed Data/BBS.LOG"});
}

// A tail of 65 is out of the node range: the program ends at once without
// a word to anybody and without touching the host.
TEST(Startup, NodeOutOfRangeEndsSilentlyWithStatusZero) {
  for (LineKind line : {LineKind::kUnset, LineKind::kRaw, LineKind::kTelnet}) {
    SCOPED_TRACE(static_cast<int>(line));
    HostFixture host;
    const auto before = host.Snapshot();
    // With an empty host the comparison at the end would pass without showing anything.
    ASSERT_FALSE(before.empty()) << "the host kit made no host";
    RunOptions options;
    options.args = {"65"};
    options.line = line;
    ProgramRun run(host, options);
    // Waiting for the end comes first, so that the silence checked below covers the program's
    // whole life.
    EXPECT_EQ(run.WaitExit(milliseconds(3000)), 0);
    EXPECT_EQ(EscapeBytes(run.transcript(Side::kConsole)), "");
    EXPECT_EQ(EscapeBytes(run.transcript(Side::kCaller)), "");
    EXPECT_EQ(SnapshotChanges(before, host.Snapshot()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace korvash::testing
