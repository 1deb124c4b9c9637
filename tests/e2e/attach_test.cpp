// A node's console served on a socket (KORVASH_CONSOLE=socket:PATH), with
// the real programs: korvash with its caller on the harness's socket pair
// (raw or telnet), operators attached with korvash-attach on terminals of
// their own, and raw peers of the socket played by the test where the
// protocol itself is looked at (the whole console stream from the start, a
// peer that never reads, a peer of another user).
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../bench/text_file.h"
#include "harness/attach_node.h"
#include "harness/host_fixture.h"
#include "harness/program_run.h"
#include "harness/screen_bytes.h"
#include "harness/temp_dir.h"
#include "harness/terminal_model.h"
#include "platform/console/attach_wire.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr Side kCaller = Side::kCaller;
constexpr Side kConsole = Side::kConsole;
const std::string kPrompt = "Korvash:\\>";
const std::string kF1 = "\x1bOP", kShiftF1 = "\x1b[1;2P", kF5 = "\x1b[15~", kF9 = "\x1b[20~";
constexpr int kRows = 30, kColumns = 100;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Node 1 of the demo host on a socket console in a folder of the test's.
struct SocketNode {
  // `start`: the node starts at once, and its socket is there.
  explicit SocketNode(LineKind line = LineKind::kRaw, std::map<std::string, std::string> env = {},
                      bool start = true)
      : host(RemoteHost(1)) {
    host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
    if (!start) return;
    Start(line, std::move(env));
    EXPECT_TRUE(SocketThere());
  }

  void Start(LineKind line = LineKind::kRaw, std::map<std::string, std::string> env = {}) {
    // A telnet client ends its Enter with CR LF.
    enter = line == LineKind::kTelnet ? "\r\n" : "\r";
    RunOptions options;
    options.args = {"1"};
    options.line = line;
    options.console = "socket:" + folder.path();
    options.env = std::move(env);
    options.env["KORVASH_MACHINE"] = WriteMachineFile(host);
    if (options.env.count("SHELL")) options.shell = options.env["SHELL"];
    node.emplace(host, options);
  }

  ::testing::AssertionResult SocketThere(bool there = true, milliseconds timeout = kDefaultWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Exists(socket) != there) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return ::testing::AssertionFailure()
               << socket << (there ? " never came" : " is still there") << "; the node said:\n"
               << node->transcript(kConsole);
      }
      (void)node->Expect(kConsole, "\x01\x02 not sent", milliseconds(20));
    }
    return ::testing::AssertionSuccess();
  }

  // korvash-attach on a terminal of its own.
  std::unique_ptr<ProgramRun> Attach(std::vector<std::string> args = {}) {
    RunOptions options;
    options.program = {KORVASH_ATTACH_BINARY};
    options.program.insert(options.program.end(), args.begin(), args.end());
    options.program.push_back(socket);
    options.rows = kRows;
    options.columns = kColumns;
    return std::make_unique<ProgramRun>(host, options);
  }

  void LogIn() {
    ASSERT_TRUE(node->Expect(kCaller, "Korvash System Password: "));
    node->Send(kCaller, host.password() + enter);
    ASSERT_TRUE(node->Expect(kCaller, kPrompt));
  }
  void Command(const std::string& line) {
    node->Send(kCaller, line + enter);
    ASSERT_TRUE(node->Expect(kCaller, line));
  }

  HostFixture host;
  TempDir folder;
  std::string socket = folder.Join("node1.sock");
  std::string enter = "\r";
  std::optional<ProgramRun> node;
};

// A screen's 80x25 at the top left of `model` as text: each row, then its
// attributes as runs ("fg=6 bg=default x80"), then the cursor.
std::string Picture(const TerminalModel& model) {
  std::string picture;
  for (int row = 0; row < 25; ++row) {
    picture += model.Text(row, 0, 80) + "\n ";
    std::string run = model.Attributes(row, 0);
    int length = 0;
    for (int column = 0; column <= 80; ++column) {
      const std::string here = column < 80 ? model.Attributes(row, column) : "";
      if (here == run) {
        ++length;
        continue;
      }
      picture += " [" + run + " x" + std::to_string(length) + "]";
      run = here;
      length = 1;
    }
    picture += "\n";
  }
  return picture + "cursor " + std::to_string(model.cursor_row()) + "," +
         std::to_string(model.cursor_column());
}

// The node's screen as a peer of the socket was sent it: the last repaint
// and the stream after it.
std::string ScreenOfFrames(const std::vector<attach::Frame>& frames) {
  size_t start = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].type == attach::kRepaint) start = i;
  }
  TerminalModel model(25, 80, false);
  for (size_t i = start; i < frames.size(); ++i) {
    if (frames[i].type == attach::kRepaint || frames[i].type == attach::kScreen) {
      model.Feed(frames[i].payload);
    }
  }
  return Picture(model);
}

// The node's screen at the top left of an operator's terminal.
std::string ScreenOfTerminal(ProgramRun& run) {
  TerminalModel terminal(kRows, kColumns);
  terminal.Feed(run.transcript(kConsole));
  return Picture(terminal);
}

TEST(Attach, OperatorsShareTheScreenAndOneOfThemTheKeyboard) {
  for (LineKind line : {LineKind::kRaw, LineKind::kTelnet}) {
    SCOPED_TRACE(line == LineKind::kRaw ? "raw" : "telnet");
    SocketNode n(line);
    // The whole console stream, from before the caller's first byte.
    AttachPeer recorder(n.socket, attach::kWatch);
    ASSERT_TRUE(recorder.connected());
    EXPECT_EQ(recorder.greeting(), "KORVASH-ATTACH 1 node 1");
    ASSERT_TRUE(recorder.WaitFor(attach::kRepaint));

    auto first = n.Attach();
    ASSERT_TRUE(ScreenShows(*first, kRows, kColumns, 25, "node 1: you hold the keyboard"));
    n.LogIn();
    n.Command("dir");
    ASSERT_TRUE(n.node->Expect(kCaller, "full pathname"));
    n.node->Send(kCaller, "C:\\" + n.enter);
    ASSERT_TRUE(n.node->Expect(kCaller, "[Press any key]"));
    n.node->Send(kCaller, " ");
    ASSERT_TRUE(n.node->Expect(kCaller, kPrompt));

    // The second operator, mid-session, is shown the screen as it stands.
    auto second = n.Attach();
    ASSERT_TRUE(ScreenShows(*second, kRows, kColumns, 25,
                            "node 1: keyboard held by root (pid " + std::to_string(first->pid())));
    n.node->Drain(milliseconds(300));
    recorder.Drain(milliseconds(300));
    second->Drain(milliseconds(300));
    EXPECT_EQ(ScreenOfTerminal(*second), ScreenOfFrames(recorder.frames()));
    EXPECT_NE(ScreenOfTerminal(*second).find(kPrompt), std::string::npos);

    // F9 (the prompt again) from the one without the keyboard does
    // nothing; from the holder it reaches the caller.
    const size_t mark = n.node->transcript(kCaller).size();
    second->Send(kConsole, kF9);
    n.node->Drain(milliseconds(500));
    EXPECT_EQ(n.node->transcript(kCaller).substr(mark), "");
    first->Send(kConsole, kF9);
    ASSERT_TRUE(n.node->Expect(kCaller, kPrompt));

    // The second takes the keyboard: now the first's keys are dropped.
    second->Send(kConsole, "\x1dk");
    ASSERT_TRUE(ScreenShows(*second, kRows, kColumns, 25, "node 1: you hold the keyboard"));
    ASSERT_TRUE(ScreenShows(*first, kRows, kColumns, 25,
                            "node 1: keyboard held by root (pid " + std::to_string(second->pid())));
    const size_t taken = n.node->transcript(kCaller).size();
    first->Send(kConsole, kF9);
    n.node->Drain(milliseconds(500));
    EXPECT_EQ(n.node->transcript(kCaller).substr(taken), "");
    second->Send(kConsole, kF9);
    ASSERT_TRUE(n.node->Expect(kCaller, kPrompt));

    // Attach, detach and the keyboard's changes are in the node's journal
    // with each operator's name and pid.
    first->Send(kConsole,
                "\x1d"
                "d");
    EXPECT_EQ(first->WaitExit(), 0);
    ASSERT_TRUE(
        n.node->Expect(kConsole, "root (pid " + std::to_string(first->pid()) + ") detached"));
    const std::string& journal = n.node->transcript(kConsole);
    EXPECT_THAT(journal,
                HasSubstr("root (pid " + std::to_string(first->pid()) + ") holds the keyboard"));
    EXPECT_THAT(journal, HasSubstr("root (pid " + std::to_string(second->pid()) +
                                   ") took the keyboard from root (pid " +
                                   std::to_string(first->pid()) + ")"));
    // No password reached a watcher: only its echo.
    for (const attach::Frame& frame : recorder.frames()) {
      EXPECT_THAT(frame.payload, Not(HasSubstr(n.host.password())));
    }

    // The caller leaves: the operators are told, and the socket goes.
    n.Command("bye");
    ASSERT_TRUE(n.node->Expect(kCaller, "Thank you for using Korvash"));
    EXPECT_EQ(second->WaitExit(), 0);
    EXPECT_THAT(second->transcript(kConsole), HasSubstr("node 1: session ended"));
    EXPECT_TRUE(recorder.WaitFor(attach::kBye));
    EXPECT_TRUE(recorder.ExpectClosed());
    EXPECT_TRUE(n.SocketThere(false));
  }
}

TEST(Attach, BothChatsAndTheShellWorkThroughTheSocket) {
  SocketNode n(LineKind::kRaw, {{"SHELL", "/bin/sh"}, {"PS1", "operator-shell> "}});
  auto op = n.Attach();
  ASSERT_TRUE(ScreenShows(*op, kRows, kColumns, 25, "node 1: you hold the keyboard"));
  n.LogIn();

  // The line chat.
  op->Send(kConsole, kF1);
  ASSERT_TRUE(n.node->Expect(kCaller, "Entering Chat Mode With Reed Calloway"));
  n.node->Send(kCaller, "hello there\r");
  ASSERT_TRUE(ScreenShows(*op, kRows, kColumns, -1, "hello there"));
  op->Send(kConsole, "hi back\r");
  ASSERT_TRUE(n.node->Expect(kCaller, "hi back"));
  op->Send(kConsole, kF1);
  ASSERT_TRUE(n.node->Expect(kCaller, "Chat Mode Terminated."));
  ASSERT_TRUE(n.node->Expect(kCaller, kPrompt));

  // The split-screen chat, ended by a lone Escape.
  op->Send(kConsole, kShiftF1);
  ASSERT_TRUE(n.node->Expect(kCaller, " Reed Calloway "));
  op->Send(kConsole, "from above");
  ASSERT_TRUE(n.node->Expect(kCaller, "\x1b[2;10He"));  // each letter placed in its window
  EXPECT_THAT(WithoutEscapes(n.node->transcript(kCaller)), HasSubstr("from above"));
  n.node->Send(kCaller, "from below");
  ASSERT_TRUE(ScreenShows(*op, kRows, kColumns, -1, "from below"));
  op->Send(kConsole, "\x1b");
  ASSERT_TRUE(n.node->Expect(kCaller, "Chat Mode Terminated."));
  ASSERT_TRUE(n.node->Expect(kCaller, kPrompt));

  // The operator's shell, on the node's pseudo-terminal, through the socket.
  op->Send(kConsole, kF5);
  ASSERT_TRUE(n.node->Expect(kCaller, "<Hold>"));
  ASSERT_TRUE(ScreenShows(*op, kRows, kColumns, -1, "operator-shell> "));
  op->Send(kConsole, "echo $((6 * 7))\r");
  ASSERT_TRUE(ScreenShows(*op, kRows, kColumns, -1, "42"));
  op->Send(kConsole, "exit\r");
  ASSERT_TRUE(n.node->Expect(kCaller, Erased(6)));
  op->Send(kConsole, kF9);
  ASSERT_TRUE(n.node->Expect(kCaller, kPrompt));
  n.Command("exit");
  EXPECT_EQ(n.node->WaitExit(), 0);
  EXPECT_EQ(op->WaitExit(), 0);
}

TEST(Attach, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user id needs root";
  SocketNode n;
  // Let the other user reach the socket, so that the node itself decides.
  ASSERT_EQ(::chmod(n.folder.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(n.socket.c_str(), 0666), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    AttachPeer peer(n.socket, attach::kKeyboard);
    const std::string line = peer.greeting();
    (void)!::write(pipe_fds[1], line.data(), line.size());
    _exit(peer.ExpectClosed() ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  std::string line;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    line.append(buffer, got);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(line, "korvash: node 1: attach refused: user id 65534 is not the node's user");
  ASSERT_TRUE(n.node->Expect(kConsole, "attach refused to"));
  // The session goes on, and root is served.
  AttachPeer root(n.socket, attach::kWatch);
  EXPECT_EQ(root.greeting(), "KORVASH-ATTACH 1 node 1");
  n.LogIn();
}

TEST(Attach, AStaleSocketIsReplacedAndAFileLeftAlone) {
  {
    SocketNode n(LineKind::kRaw, {}, false);
    // A socket nobody answers any more: its server went without removing it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", n.socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(Exists(n.socket));
    n.Start();
    n.LogIn();
    AttachPeer peer(n.socket, attach::kWatch);
    EXPECT_EQ(peer.greeting(), "KORVASH-ATTACH 1 node 1");
  }
  {
    SocketNode n(LineKind::kRaw, {}, false);
    { std::ofstream(n.socket) << "not a socket\n"; }
    n.Start();
    EXPECT_TRUE(n.node->Expect(kConsole, n.socket));
    EXPECT_EQ(n.node->WaitExit(), 0);
    std::ifstream in(n.socket);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not a socket\n");
    // The session never started: the caller was not asked for the password.
    EXPECT_THAT(n.node->transcript(kCaller), Not(HasSubstr("Password")));
  }
}

TEST(Attach, TheSocketGoesWithTheSession) {
  struct Case {
    const char* name;
    std::function<void(SocketNode&)> end;
  };
  const std::vector<Case> cases = {
      {"BYE", [](SocketNode& n) { n.Command("bye"); }},
      {"a hang-up", [](SocketNode& n) { n.node->HangUpCaller(); }},
      {"SIGTERM", [](SocketNode& n) { ::kill(n.node->pid(), SIGTERM); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketNode n;
    AttachPeer peer(n.socket, attach::kWatch);
    ASSERT_TRUE(peer.WaitFor(attach::kRepaint));
    n.LogIn();
    c.end(n);
    EXPECT_EQ(n.node->WaitExit(milliseconds(10000)), 0);
    EXPECT_FALSE(Exists(n.socket));
    EXPECT_TRUE(peer.WaitFor(attach::kBye));
    EXPECT_TRUE(peer.ExpectClosed());
  }
}

TEST(Attach, AWatcherThatNeverReadsDoesNotHoldUpTheCaller) {
  SocketNode n(LineKind::kRaw, {}, false);
  n.host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});  // no pause a page
  bench::WriteTextFile(n.host.host_dir() + "/BIG.TXT", 10);
  n.Start();
  ASSERT_TRUE(n.SocketThere());
  AttachPeer stalled(n.socket, attach::kWatch);
  ASSERT_TRUE(stalled.connected());
  auto reader = n.Attach({"--watch"});
  ASSERT_TRUE(ScreenShows(*reader, kRows, kColumns, 25, "node 1: nobody holds the keyboard"));
  n.LogIn();
  const auto start = std::chrono::steady_clock::now();
  n.Command("type big.txt");
  ASSERT_TRUE(n.node->Expect(kCaller, bench::kLastLine, milliseconds(120000)));
  ASSERT_TRUE(n.node->Expect(kCaller, "[Press any key]"));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(60));

  // Once it reads again, the stalled peer is sent the screen afresh, which
  // is the screen the reading operator sees.
  n.node->Drain(milliseconds(300));
  reader->Drain(milliseconds(300));
  ASSERT_TRUE(stalled.WaitFor(attach::kRepaint, milliseconds(10000)));
  stalled.Drain(milliseconds(300));
  EXPECT_EQ(ScreenOfFrames(stalled.frames()), ScreenOfTerminal(*reader));
  EXPECT_NE(ScreenOfTerminal(*reader).find(bench::kLastLine), std::string::npos);
  n.node->Send(kCaller, " ");
  ASSERT_TRUE(n.node->Expect(kCaller, kPrompt));
  n.Command("exit");
  EXPECT_EQ(n.node->WaitExit(), 0);
}

}  // namespace
}  // namespace korvash::testing
