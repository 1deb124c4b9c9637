// What a careless host, a hostile caller or a hostile file could do to the
// real program, and what it does instead: each node's own listing file,
// MOVE that keeps the drives, links that lead off the drives, a full disk,
// the typed password's memory, core dumps, SIGINT and the refusal's wait,
// control bytes of host files, and DOS devices as destinations.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness/e2e_session.h"
#include "harness/host_fixture.h"
#include "harness/program_run.h"
#include "harness/temp_dir.h"
#include "shell/file_commands.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

HostOptions Demo() {
  HostOptions demo;
  demo.date = "261222";
  return demo;
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- DIR's temporary file -----------------------------------------------

TEST(Hardening, TwoSessionsListingAtOnceEachShowTheirOwnFolderFromTheirOwnFile) {
  HostFixture host(Demo());
  host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
  std::filesystem::create_directory(host.host_dir() + "/FILES/ONLYHERE");
  WriteFile(host.host_dir() + "/FILES/ONLYHERE/MARKER.TXT", "x");
  E2eSession first(host);
  E2eSession second(host);
  ASSERT_NO_FATAL_FAILURE(first.LogIn());
  ASSERT_NO_FATAL_FAILURE(second.LogIn());
  // Both listings wait at their pause: both files are there at once.
  const std::string one = first.Until("dir c:\\files\\onlyhere\r", kPause);
  const std::string two = second.Until("dir c:\\data\r", kPause);
  const std::string first_temp = "KORVASH/" + DirTempFileName(0, first.run->pid());
  const std::string second_temp = "KORVASH/" + DirTempFileName(0, second.run->pid());
  ASSERT_NE(first_temp, second_temp);
  EXPECT_TRUE(host.ReadHostFile(first_temp));
  EXPECT_TRUE(host.ReadHostFile(second_temp));
  EXPECT_THAT(one, HasSubstr("MARKER   TXT"));
  EXPECT_THAT(one, Not(HasSubstr("BBS      LOG")));
  EXPECT_THAT(two, HasSubstr("BBS      LOG"));
  EXPECT_THAT(two, Not(HasSubstr("MARKER")));
  first.Until(" ", kPrompt);
  second.Until(" ", kPrompt);
  EXPECT_FALSE(host.ReadHostFile(first_temp));
  EXPECT_FALSE(host.ReadHostFile(second_temp));
  EXPECT_THAT(host.ReadHostFile("DATA/BBS.LOG").value_or(""), Not(HasSubstr("missing")));
}

// --- MOVE ------------------------------------------------------------------

TEST(Hardening, MoveLeavesDriveRootsAndTheCurrentDirectoryWhereTheyAre) {
  HostFixture host(Demo());
  TempDir other;
  std::filesystem::create_directory(host.host_dir() + "/FILES/SUB");
  WriteFile(host.host_dir() + "/FILES/SUB/A.TXT", "a");
  // Drive E is a folder inside drive C.
  const std::string drives =
      host.drives() + ";D=" + other.path() + ";E=" + host.host_dir() + "/TXT";
  SessionSetup setup;
  setup.env["KORVASH_DRIVES"] = drives;
  E2eSession session(host, setup);
  ASSERT_NO_FATAL_FAILURE(session.LogIn());
  const HostSnapshot before = host.Snapshot();
  for (const char* line : {"move c:\\ d:\\x", "move c:\\ c:\\files\\x", "move d:\\ c:\\x",
                           "move c:\\txt c:\\files\\t", "move e:\\ c:\\e"}) {
    session.Until(std::string(line) + "\r", kPrompt);
  }
  std::vector<std::string> changes = SnapshotChanges(before, host.Snapshot());
  std::erase_if(changes, [](const std::string& change) {
    return change.ends_with("KORVASH.LOG") || change.ends_with("BBS.LOG");
  });
  EXPECT_EQ(changes, std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_empty(other.path()));
  // An ordinary folder still moves.
  session.Until("move c:\\files\\sub c:\\data\\sub\r", kPrompt);
  EXPECT_EQ(host.ReadHostFile("DATA/SUB/A.TXT"), "a");
  EXPECT_FALSE(host.ReadHostFile("FILES/SUB/A.TXT"));
}

// --- Links ----------------------------------------------------------------

TEST(Hardening, LinksThatLeadOffTheDrivesAreMissingAndLinksWithinThemWork) {
  HostFixture host(Demo());
  host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
  TempDir outside;
  WriteFile(outside.Join("secret.txt"), "outside secret\r\n");
  std::filesystem::create_directory(outside.Join("dir"));
  WriteFile(outside.Join("dir/victim.txt"), "victim\r\n");
  const std::string files = host.host_dir() + "/FILES";
  std::filesystem::create_symlink(outside.Join("secret.txt"), files + "/OUT.TXT");
  std::filesystem::create_symlink(outside.Join("dir"), files + "/OUTDIR");
  std::filesystem::create_symlink(outside.Join("nothing.txt"), files + "/DANGLE.TXT");
  std::filesystem::create_symlink(files + "/HELLO.TXT", files + "/IN.TXT");
  E2eSession session(host);
  ASSERT_NO_FATAL_FAILURE(session.LogIn());

  EXPECT_THAT(session.Until("type c:\\files\\out.txt\r", kPause), HasSubstr("was not found"));
  session.Until(" ", kPrompt);
  // A folder off the drives is a path that does not exist: nothing shown.
  EXPECT_THAT(session.Until("type c:\\files\\outdir\\victim.txt\r", kPause),
              Not(HasSubstr("victim\r")));
  session.Until(" ", kPrompt);
  EXPECT_THAT(session.Until("type c:\\files\\in.txt\r", kPause),
              HasSubstr("Hello from the Korvash demo host."));
  session.Until(" ", kPrompt);
  const std::string listing = session.Until("dir c:\\files\r", kPause);
  EXPECT_THAT(listing, Not(HasSubstr("OUT")));
  EXPECT_THAT(listing, HasSubstr("IN       TXT"));
  session.Until(" ", kPrompt);

  for (const char* line :
       {"copy c:\\files\\hello.txt c:\\files\\out.txt",
        "copy c:\\files\\hello.txt c:\\files\\dangle.txt",
        "copy c:\\files\\hello.txt c:\\files\\outdir\\victim.txt",
        "move c:\\files\\outdir\\victim.txt c:\\data", "copy c:\\files\\*.txt c:\\data",
        "move c:\\files\\out.txt c:\\data\\o.txt"}) {
    session.Until(std::string(line) + "\r", kPrompt);
  }
  EXPECT_EQ(ReadFile(outside.Join("secret.txt")), "outside secret\r\n");
  EXPECT_EQ(ReadFile(outside.Join("dir/victim.txt")), "victim\r\n");
  EXPECT_FALSE(std::filesystem::exists(outside.Join("nothing.txt")));
  EXPECT_FALSE(host.ReadHostFile("DATA/OUT.TXT"));
  EXPECT_FALSE(host.ReadHostFile("DATA/VICTIM.TXT"));
  EXPECT_FALSE(host.ReadHostFile("DATA/O.TXT"));
  // The wildcard copy took the files of the drive, the link within it too.
  EXPECT_EQ(host.ReadHostFile("DATA/IN.TXT"), host.ReadHostFile("FILES/HELLO.TXT"));
}

// --- A full disk ------------------------------------------------------------

// Runs the constructor's program with every file it writes limited to
// `limit` bytes (the limit is the test process's only while it starts the
// program, which inherits it).
void StartLimited(std::optional<ProgramRun>& run, HostFixture& host, rlim_t limit) {
  struct rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit limited = {limit, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &limited);
  signal(SIGXFSZ, SIG_IGN);
  RunOptions options;
  options.args = {"0"};
  options.charset = "cp437";
  run.emplace(host, options);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, SIG_DFL);
}

TEST(Hardening, AFullDiskLeavesNoTornLogLineForTheNextLineToBeGluedTo) {
  HostFixture host(Demo());
  const std::string log = host.ReadHostFile("DATA/BBS.LOG").value_or("");
  ASSERT_TRUE(log.ends_with("\r\n"));
  {
    // Room for a few bytes of the next line only.
    std::optional<ProgramRun> run;
    StartLimited(run, host, log.size() + 10);
    ASSERT_TRUE(run->LogIn(kConsole, host.password()));
    run->Send(kConsole, "exit\r");
    EXPECT_EQ(run->WaitExit(milliseconds(10000)), 0);
  }
  EXPECT_EQ(host.ReadHostFile("DATA/BBS.LOG"), log);
  // Space is back: the next session's lines are whole lines of their own.
  {
    E2eSession session(host);
    ASSERT_NO_FATAL_FAILURE(session.LogIn());
    session.run->Send(kConsole, "exit\r");
    EXPECT_EQ(session.run->WaitExit(milliseconds(10000)), 0);
  }
  const std::string after = host.ReadHostFile("DATA/BBS.LOG").value_or("");
  ASSERT_TRUE(after.starts_with(log));
  std::istringstream lines(after.substr(log.size()));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line.starts_with("CH 0 ") && line.ends_with("\r")) << line;
    EXPECT_EQ(line.find("CH", 1), std::string::npos) << line;
    ++count;
  }
  EXPECT_GT(count, 0);
}

// --- The typed password's memory ----------------------------------------------

// How many times `needle` occurs in the writable memory of a process.
int CountInMemory(pid_t pid, const std::string& needle) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (!maps || mem < 0) {
    ADD_FAILURE() << "cannot read the memory of " << pid;
    return -1;
  }
  int found = 0;
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, perms) != 3) continue;
    if (perms[0] != 'r' || perms[1] != 'w') continue;
    // In pieces, each overlapping the last by the needle's length.
    constexpr size_t kPiece = 1 << 20;
    std::string bytes;
    for (unsigned long at = start; at < end;) {
      const size_t keep = std::min(bytes.size(), needle.size() - 1);
      bytes.erase(0, bytes.size() - keep);
      const size_t want = std::min<unsigned long>(kPiece, end - at);
      bytes.resize(keep + want);
      ssize_t n = ::pread(mem, bytes.data() + keep, want, static_cast<off_t>(at));
      if (n <= 0) break;
      bytes.resize(keep + static_cast<size_t>(n));
      at += static_cast<unsigned long>(n);
      for (size_t hit = bytes.find(needle); hit != std::string::npos;
           hit = bytes.find(needle, hit + 1)) {
        ++found;
      }
    }
  }
  ::close(mem);
  return found;
}

TEST(Hardening, ARemoteCallersTypedPasswordIsNotLeftInTheProgramsMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator reserves terabytes that cannot be read
  // through in a test's time; the plain build runs this test.
  GTEST_SKIP() << "not under AddressSanitizer";
#endif
  // The canary is typed in lower case; the stored password is upper case,
  // so only copies of what was typed can hold it.
  const std::string typed = "zq7canaryw";
  // The control: a value in the program's environment, which stays in its
  // memory for its whole life.  A scan that cannot read the memory (no
  // permission, a changed layout) finds no control and fails, instead of
  // passing for finding no canary either.
  const std::string control = "zq7controlw";
  for (LineKind line : {LineKind::kRaw, LineKind::kTelnet}) {
    for (const char* driver : {"0", "1", "2"}) {
      SCOPED_TRACE(std::string(line == LineKind::kRaw ? "raw" : "telnet") + ", PortDriver " +
                   driver);
      HostOptions options = Demo();
      options.node = 1;
      options.speed = 28800;
      options.password = "ZQ7CANARYW";
      HostFixture host(options);
      host.SetRecord("MAIN.CFG", 1, {std::string("PortDriver=") + driver});
      RunOptions run_options;
      run_options.args = {"1"};
      run_options.charset = "cp437";
      run_options.line = line;
      run_options.env["KORVASH_TEST_CONTROL"] = control;
      ProgramRun run(host, run_options);
      ASSERT_TRUE(run.LogIn(kCaller, typed));
      EXPECT_GE(CountInMemory(run.pid(), control), 1) << "the scan did not read the memory";
      EXPECT_EQ(CountInMemory(run.pid(), typed), 0);
      run.Send(kCaller, "exit\r");
      EXPECT_EQ(run.WaitExit(milliseconds(10000)), 0);
    }
  }
}

// --- Core dumps -------------------------------------------------------------

TEST(Hardening, ACrashWritesNoCoreFileWhateverTheCoreLimit) {
  HostFixture host(Demo());
  struct rlimit saved;
  ::getrlimit(RLIMIT_CORE, &saved);
  struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
  if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) GTEST_SKIP() << "cannot raise the core limit";
  std::optional<E2eSession> session;
  session.emplace(host);
  ::setrlimit(RLIMIT_CORE, &saved);
  ASSERT_TRUE(session->run->Expect(kConsole, kPasswordPrompt));
  session->run->Send(kConsole, "typed");
  ASSERT_TRUE(session->run->Expect(kConsole, "XXXXX"));
  const pid_t pid = session->run->pid();
  const std::string limits = ReadFile("/proc/" + std::to_string(pid) + "/limits").value_or("");
  // The soft limit is 0; the hard one stays for the program's children.
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 +unlimited "));
  ASSERT_EQ(::kill(pid, SIGSEGV), 0);
  session->run->WaitExit(milliseconds(10000));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(host.host_dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("core")) << entry.path();
  }
}

// --- SIGINT and the refusal's wait ---------------------------------------------

TEST(Hardening, SigintEndsTheSessionAsSigtermDoesAndRemovesTheListingFile) {
  HostFixture host(Demo());
  host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
  E2eSession session(host);
  ASSERT_NO_FATAL_FAILURE(session.LogIn());
  session.Until("dir c:\\files\r", kPause);
  const std::string temp = "KORVASH/" + DirTempFileName(0, session.run->pid());
  ASSERT_TRUE(host.ReadHostFile(temp));
  ASSERT_EQ(::kill(session.run->pid(), SIGINT), 0);
  EXPECT_EQ(session.run->WaitExit(), 0);
  EXPECT_THAT(session.run->unmatched(kConsole), HasSubstr("Returning you to"));
  EXPECT_FALSE(host.ReadHostFile(temp));
}

TEST(Hardening, SignalsEndTheRefusalsWaitAtOnce) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal_number);
    HostFixture host(Demo());
    host.SetRecord("CTL/control.dat", 1, {"NodeUserRecord=3"});  // not in korvash.ctl
    E2eSession session(host);
    ASSERT_TRUE(session.run->Expect(kConsole, "for system operators only!"));
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(session.run->pid(), signal_number), 0);
    EXPECT_EQ(session.run->WaitExit(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - sent, milliseconds(2000));
  }
}

// --- Control bytes of host files -------------------------------------------------

TEST(Hardening, ControlBytesOfHostFilesNeverReachTheOperatorsTerminal) {
  {
    // The status line of a remote caller shows the handle and status text.
    HostOptions options = Demo();
    options.node = 1;
    options.speed = 28800;
    HostFixture host(options);
    host.SetRecord(
        "DATA/userfile.dat", 1,
        {"UserHandle=Sy\x1b]0;owned\x07op", "StatusText=\x1b[2J\x1b[31mred", "GraphicsMode=1"});
    RunOptions run_options;
    run_options.args = {"1"};
    run_options.charset = "cp437";
    run_options.line = LineKind::kRaw;
    ProgramRun run(host, run_options);
    ASSERT_TRUE(run.LogIn(kCaller, host.password()));
    // The operator's screen is written while the program waits for the
    // caller's next key, a moment after the caller has the prompt.
    run.Drain(milliseconds(300));
    const std::string& screen = run.transcript(kConsole);
    EXPECT_THAT(screen, HasSubstr("\xB3Sy ]0;owned op"));
    EXPECT_THAT(screen, HasSubstr("\xB3 [2J [31mred\xB3"));
    EXPECT_THAT(screen, Not(HasSubstr("\x1b]0;")));
    EXPECT_THAT(screen, Not(HasSubstr("\x1b[31m")));
  }
  {
    // A syspaths.cfg whose data directory holds an escape sequence.
    HostFixture host(Demo());
    host.SetRecord("syspaths.cfg", 1, {"DataDir=C:\\\x1b[2JDATA"});
    E2eSession session(host);
    EXPECT_EQ(session.run->WaitExit(), 0);
    const std::string& screen = session.run->transcript(kConsole);
    EXPECT_THAT(screen, HasSubstr("C:\\ [2JDATA\\"));
    EXPECT_THAT(screen, Not(HasSubstr("\x1b[2JDATA")));
  }
}

// --- DOS devices ----------------------------------------------------------------

TEST(Hardening, CopyToADosDeviceCreatesNoFile) {
  HostFixture host(Demo());
  E2eSession session(host);
  ASSERT_NO_FATAL_FAILURE(session.LogIn());
  const HostSnapshot before = host.Snapshot();
  const std::string shown = session.Until("copy c:\\files\\hello.txt con\r", kPrompt);
  EXPECT_THAT(shown, HasSubstr("Hello from the Korvash demo host."));
  for (const char* device : {"con:", "aux", "prn:", "com1", "COM4:", "lpt1",
                             "lpt3:", "c:\\files\\prn", "c:\\data\\lpt2:"}) {
    session.Until(std::string("copy c:\\files\\hello.txt ") + device + "\r", kPrompt);
    session.Until(std::string("move c:\\files\\sample.bin ") + device + "\r", kPrompt);
  }
  std::vector<std::string> changes = SnapshotChanges(before, host.Snapshot());
  std::erase_if(changes, [](const std::string& change) {
    return change.ends_with("KORVASH.LOG") || change.ends_with("BBS.LOG");
  });
  EXPECT_EQ(changes, std::vector<std::string>{});
}

// --- Out of descriptors ---------------------------------------------------------

// The real program under a low limit of open descriptors (`ulimit -n`): at
// each limit it stops at the start, or in DIR, or in the download, or not at
// all, and where it stops it says that too many files are open, never that
// a file is missing, a command unknown or a record not there.  The download's
// program is a stand-in that leaves a mark when it runs.
TEST(Hardening, OutOfDescriptorsTheProgramSaysSoWhereverItStops) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer's check of an object's type reads the object
  // through a pipe it makes; without a descriptor to spare it takes every
  // virtual call for a fault and ends the program.
  GTEST_SKIP() << "the sanitizers' type check needs descriptors of its own";
#endif
  TempDir programs;
  const std::string ran = programs.Join("ran");
  {
    std::ofstream script(programs.Join("sz"));
    script << "#!/bin/sh\n: > '" << ran << "'\n";
  }
  ASSERT_EQ(::chmod(programs.Join("sz").c_str(), 0755), 0);
  const char* const kWrong[] = {"File not found", "Bad command or file name", "holds no record",
                                " missing. "};
  const std::string kTooMany = "oo many open files";  // "Too" or "too"
  int stopped_at_start = 0, stopped_in_dir = 0, stopped_in_download = 0, went_through = 0;
  for (unsigned long limit = 8; limit <= 16; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    SessionSetup setup = RemoteNode();
    setup.caller = {"GraphicsMode=0", "PageLength=0"};
    setup.env = {{"PATH", programs.path() + ":/usr/bin:/bin"}};
    setup.open_files = limit;
    std::filesystem::remove(ran);
    E2eSession session(setup);
    auto check_nothing_wrong = [&] {
      for (Side side : {kConsole, kCaller}) {
        const std::string& seen = session.run->transcript(side);
        for (const char* wrong : kWrong) {
          const size_t at = seen.find(wrong);
          EXPECT_EQ(at, std::string::npos) << (side == kConsole ? "console: " : "caller: ")
                                           << EscapeBytes(seen.substr(at < 80 ? 0 : at - 80, 200));
        }
      }
    };
    if (!session.run->Expect(kCaller, kPasswordPrompt, milliseconds(3000))) {
      EXPECT_TRUE(session.run->WaitExit(milliseconds(5000)).has_value());
      EXPECT_THAT(session.run->transcript(kConsole), HasSubstr(kTooMany));
      check_nothing_wrong();
      ++stopped_at_start;
      continue;
    }
    session.Send(session.host.password() + "\r");
    ASSERT_TRUE(session.run->Expect(kCaller, kPrompt));
    const std::string listing = session.Until("dir c:\\files\r", "[Press any key]");
    if (listing.find("HELLO    TXT") == std::string::npos) {
      EXPECT_THAT(listing, HasSubstr(kTooMany));
      ++stopped_in_dir;
    }
    session.Send(" ");
    ASSERT_TRUE(session.run->Expect(kCaller, kPrompt));
    const size_t console_at = session.Size(kConsole);
    session.Send("download c:\\files\\hello.txt\r");
    ASSERT_TRUE(session.run->Expect(kCaller, "[Enter=Zmodem]: "));
    session.Send("\r");
    ASSERT_TRUE(session.run->Expect(kCaller, kPrompt, milliseconds(10000)));
    if (!std::filesystem::exists(ran)) {
      EXPECT_THAT(session.Since(kConsole, console_at), HasSubstr(kTooMany));
      ++stopped_in_download;
    } else if (listing.find("HELLO    TXT") != std::string::npos) {
      ++went_through;
    }
    check_nothing_wrong();
  }
  // The range holds each way of stopping, and a limit high enough for all.
  EXPECT_GT(stopped_at_start, 0);
  EXPECT_GT(stopped_in_dir, 0);
  EXPECT_GT(stopped_in_download, 0);
  EXPECT_GT(went_through, 0);
}

}  // namespace
}  // namespace korvash::testing
