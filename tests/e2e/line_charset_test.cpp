// The caller's charset (KORVASH_LINE_CHARSET) of the real program: a caller
// on a UTF-8 terminal gets the first screen's boxes as their characters and
// types UTF-8 that the program takes as code page 437; a code page 437
// caller gets the bytes as they always were.  The program asks for no user
// name, so the non-ASCII letter is typed where a host file is looked up with
// it: the password of korvash.ctl, stored as the DOS editor wrote it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "harness/host_fixture.h"
#include "harness/key_bytes.h"
#include "harness/program_run.h"
#include "harness/temp_dir.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// "Sésame" in code page 437, as korvash.ctl holds it, and as a UTF-8
// terminal sends it.
const std::string kPasswordCp437 = "S\x82same";
const std::string kPasswordUtf8 = "S\xC3\xA9same";
// The header box's top left corner and rule, both ways.
const std::string kBoxCp437 = "\xDA\xC4\xC4\xC4";
const std::string kBoxUtf8 = "\u250C\u2500\u2500\u2500";

const std::string kDoTerminalType = "\xff\xfd\x18";
const std::string kSendTerminalType = "\xff\xfa\x18\x01\xff\xf0";

RunOptions Caller(LineKind line, const std::string& charset) {
  RunOptions options;
  options.args = {"1"};
  options.charset = "cp437";  // the console's bytes are the program's own
  options.line = line;
  if (!charset.empty()) options.env["KORVASH_LINE_CHARSET"] = charset;
  return options;
}

TEST(LineCharset, TheCallersCharsetDecidesTheBytesOfTheFirstScreenAndOfWhatIsTyped) {
  struct Case {
    const char* name;
    LineKind line;
    std::string charset;
    std::string terminal_type;  // what the telnet client answers; empty: nothing is asked
    bool utf8;
  } cases[] = {
      {"utf8 on a raw line", LineKind::kRaw, "utf8", "", true},
      {"utf8 on a telnet line", LineKind::kTelnet, "utf8", "", true},
      {"auto, an xterm telnet client", LineKind::kTelnet, "auto", "XTERM-256COLOR", true},
      {"auto, a BBS terminal", LineKind::kTelnet, "auto", "ANSI-BBS", false},
      {"auto on a raw line", LineKind::kRaw, "auto", "", false},
      {"cp437", LineKind::kRaw, "cp437", "", false},
      {"unset", LineKind::kRaw, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options = RemoteHost();
    options.password = kPasswordCp437;
    HostFixture host(options);
    host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
    TempDir casts;
    RunOptions run_options = Caller(c.line, c.charset);
    run_options.env["KORVASH_TRANSCRIPT"] = casts.Join("session.cast");
    ProgramRun run(host, run_options);
    if (!c.terminal_type.empty()) {
      ASSERT_TRUE(run.Expect(kCaller, kDoTerminalType));
      run.Send(kCaller, "\xff\xfb\x18");
      ASSERT_TRUE(run.Expect(kCaller, kSendTerminalType));
      run.Send(kCaller, "\xff\xfa\x18" + std::string(1, '\0') + c.terminal_type + "\xff\xf0");
    }
    ASSERT_TRUE(run.Expect(kCaller, "Korvash System Password: "));
    // The password as the caller's terminal types it.
    run.Send(kCaller, (c.utf8 ? kPasswordUtf8 : kPasswordCp437) + "\r");
    ASSERT_TRUE(run.Expect(kCaller, kPrompt));
    const std::string& caller = run.transcript(kCaller);
    if (c.utf8) {
      EXPECT_THAT(caller, HasSubstr(kBoxUtf8));
      EXPECT_THAT(caller, Not(HasSubstr(kBoxCp437)));
      // The colours and cursor moves are the same sequences.
      EXPECT_THAT(caller, HasSubstr("\x1b[1;44;37m\u250C"));
    } else {
      EXPECT_THAT(caller, HasSubstr("\x1b[1;44;37m" + kBoxCp437));
      EXPECT_THAT(caller, Not(HasSubstr("\u2500")));
    }
    // Without a terminal type wanted, nothing is asked (a code page 437
    // caller's bytes are those of before).
    if (c.terminal_type.empty()) {
      EXPECT_THAT(caller, Not(HasSubstr(kDoTerminalType)));
    }
    // The operator's screen and the transcript have the program's own bytes.
    EXPECT_TRUE(run.Expect(kConsole, kBoxCp437));
    run.Send(kCaller, "exit\r");
    ASSERT_EQ(run.WaitExit(milliseconds(10000)), 0);
    std::ifstream in(casts.Join("session.cast"), std::ios::binary);
    const std::string cast((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_THAT(cp437::FromUtf8(cast), HasSubstr(kBoxCp437));
  }

  // A UTF-8 password from a caller whose line stays code page 437 is not
  // the password.
  HostOptions options = RemoteHost();
  options.password = kPasswordCp437;
  HostFixture host(options);
  host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
  ProgramRun run(host, Caller(LineKind::kRaw, "cp437"));
  ASSERT_TRUE(run.Expect(kCaller, "Korvash System Password: "));
  run.Send(kCaller, kPasswordUtf8 + "\r");
  ASSERT_EQ(run.WaitExit(milliseconds(10000)), 0);
  EXPECT_THAT(host.ReadHostFile("DATA/BBS.LOG").value_or(""),
              HasSubstr("tried to access Korvash with an invalid password"));
  EXPECT_THAT(run.transcript(kCaller), Not(HasSubstr(kPrompt)));
}

// The telnet of a Debian machine (inetutils), in a terminal whose TERM is
// xterm-256color, against a node waiting for its caller with `auto`: the
// client tells its terminal type, and its user sees the boxes and logs in
// with a password that holds é.
TEST(LineCharset, ARealTelnetClientOnAnXtermGetsUtf8) {
  if (::access("/usr/bin/telnet", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/telnet";
  HostOptions host_options = RemoteHost();
  host_options.password = kPasswordCp437;
  HostFixture host(host_options);
  host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));

  // The node, waiting on a free port that it names on standard error.
  int err[2];
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, host.host_dir().c_str());
  const std::string vars[] = {"KORVASH_DRIVES=" + host.drives(),
                              "KORVASH_CLOCK_FILE=" + host.clock_file(),
                              "KORVASH_LINE=telnet-listen:127.0.0.1:0",
                              "KORVASH_LINE_CHARSET=auto",
                              "KORVASH_CONSOLE=none",
                              "PATH=/usr/bin:/bin",
                              "HOME=" + host.home_dir()};
  std::vector<char*> envp;
  for (const std::string& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  char program[] = KORVASH_BINARY;
  char node[] = "1";
  char* argv[] = {program, node, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  std::string said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (said.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p = {err[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(err[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  ::close(err[0]);
  const size_t colon = said.rfind(':');
  ASSERT_NE(said.find("korvash: listening on 127.0.0.1:"), std::string::npos) << said;
  const std::string port = said.substr(colon + 1, said.find('\n') - colon - 1);

  RunOptions options;
  options.term = "xterm-256color";
  options.console.reset();
  options.program = {"/usr/bin/telnet", "127.0.0.1", port};
  {
    ProgramRun telnet(host, options);
    EXPECT_TRUE(telnet.Expect(kConsole, "Korvash System Password: ", milliseconds(10000)));
    telnet.Send(kConsole, kPasswordUtf8 + "\r");
    EXPECT_TRUE(telnet.Expect(kConsole, kPrompt));
    EXPECT_THAT(telnet.transcript(kConsole), HasSubstr(kBoxUtf8));
    telnet.Send(kConsole, "exit\r");
    EXPECT_TRUE(telnet.Expect(kConsole, "Returning you to"));
  }
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) ::usleep(50000);
  if (::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the node did not end";
  }
}

TEST(LineCharset, ABadValueIsAnErrorAtStart) {
  HostFixture host(RemoteHost());
  ProgramRun run(host, Caller(LineKind::kRaw, "latin1"));
  ASSERT_EQ(run.WaitExit(milliseconds(10000)), 0);
  EXPECT_THAT(run.transcript(kConsole),
              HasSubstr("KORVASH_LINE_CHARSET must be cp437, utf8 or auto, not \"latin1\""));
  EXPECT_EQ(run.transcript(kCaller), "");
}

}  // namespace
}  // namespace korvash::testing
