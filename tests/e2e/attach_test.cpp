// korvash-attach at a real node's socket console: the caller on the
// harness's socket pair (raw or telnet), operators attached with
// korvash-attach on terminals of their own, and peers of the socket that
// speak the protocol where the stream itself is looked at (the whole
// console stream from the start, a peer that never reads, a peer of
// another user).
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
#include "harness/attach_peer.h"
#include "harness/host_fixture.h"
#include "harness/program_run.h"
#include "harness/screen_bytes.h"
#include "harness/socket_node.h"
#include "harness/terminal_model.h"
#include "platform/console/attach_wire.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kRows = 30, kColumns = 100;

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
std::string ScreenOfPeer(const AttachPeer& peer) {
  TerminalModel model(25, 80, false);
  model.Feed(peer.Screen());
  return Picture(model);
}

// A peer of the socket past its hello.
void Hello(AttachPeer& peer, char mode) {
  peer.Send(attach::kHello, std::string(1, mode));
}

// Reads the peers for `time`, taking whatever comes.
void Drain(const std::vector<AttachPeer*>& peers, milliseconds time) {
  (void)WaitForPeers(
      peers, [] { return false; }, time);
}

// The node's screen at the top left of an operator's terminal.
std::string ScreenOfTerminal(ProgramRun& run) {
  TerminalModel terminal(kRows, kColumns);
  terminal.Feed(run.transcript(kConsole));
  return Picture(terminal);
}

// Until the operator's terminal shows what the peer was sent: each reaches
// the screen as it stands at its own pace, which on a loaded machine is no
// fixed time.
::testing::AssertionResult SameScreenAsPeer(ProgramRun& node, ProgramRun& terminal,
                                            AttachPeer& recorder,
                                            milliseconds timeout = milliseconds(20000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    node.Drain(milliseconds(20));
    Drain({&recorder}, milliseconds(20));
    terminal.Drain(milliseconds(20));
    const std::string shown = ScreenOfTerminal(terminal), sent = ScreenOfPeer(recorder);
    if (shown == sent) return ::testing::AssertionSuccess();
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure() << "the terminal shows\n"
                                           << shown << "\nthe peer was sent\n"
                                           << sent;
    }
  }
}

TEST(Attach, OperatorsShareTheScreenAndOneOfThemTheKeyboard) {
  for (LineKind line : {LineKind::kRaw, LineKind::kTelnet}) {
    SCOPED_TRACE(line == LineKind::kRaw ? "raw" : "telnet");
    SocketNode n(1, line);
    ASSERT_TRUE(n.Served());
    // The whole console stream, from before the caller's first byte.
    AttachPeer recorder(n.socket);
    Hello(recorder, attach::kWatch);
    ASSERT_TRUE(WaitForPeers({&recorder}, [&] { return recorder.Count(attach::kRepaint) == 1; }));
    EXPECT_EQ(recorder.first_line, "KORVASH-ATTACH 1 node 1");

    auto first = n.Attach();
    ASSERT_TRUE(ScreenShows(*first, kRows, kColumns, 25, "node 1: you hold the keyboard"));
    n.Enter();
    n.Command("dir");
    ASSERT_TRUE(n.run->Expect(kCaller, "full pathname"));
    n.run->Send(kCaller, "C:\\" + n.enter);
    ASSERT_TRUE(n.run->Expect(kCaller, "[Press any key]"));
    n.run->Send(kCaller, " ");
    ASSERT_TRUE(n.run->Expect(kCaller, kPrompt));

    // The second operator, mid-session, is shown the screen as it stands.
    auto second = n.Attach();
    ASSERT_TRUE(ScreenShows(*second, kRows, kColumns, 25,
                            "node 1: keyboard held by root (pid " + std::to_string(first->pid())));
    EXPECT_TRUE(SameScreenAsPeer(*n.run, *second, recorder));
    EXPECT_NE(ScreenOfTerminal(*second).find(kPrompt), std::string::npos);

    // F9 (the prompt again) from the one without the keyboard does
    // nothing; from the holder it reaches the caller.
    const size_t mark = n.run->transcript(kCaller).size();
    second->Send(kConsole, kF9);
    n.run->Drain(milliseconds(500));
    EXPECT_EQ(n.run->transcript(kCaller).substr(mark), "");
    first->Send(kConsole, kF9);
    ASSERT_TRUE(n.run->Expect(kCaller, kPrompt));

    // The second takes the keyboard: now the first's keys are dropped.
    second->Send(kConsole, "\x1dk");
    ASSERT_TRUE(ScreenShows(*second, kRows, kColumns, 25, "node 1: you hold the keyboard"));
    ASSERT_TRUE(ScreenShows(*first, kRows, kColumns, 25,
                            "node 1: keyboard held by root (pid " + std::to_string(second->pid())));
    const size_t taken = n.run->transcript(kCaller).size();
    first->Send(kConsole, kF9);
    n.run->Drain(milliseconds(500));
    EXPECT_EQ(n.run->transcript(kCaller).substr(taken), "");
    second->Send(kConsole, kF9);
    ASSERT_TRUE(n.run->Expect(kCaller, kPrompt));

    // Attach, detach and the keyboard's changes are in the node's journal
    // with each operator's name and pid.
    first->Send(kConsole,
                "\x1d"
                "d");
    EXPECT_EQ(first->WaitExit(), 0);
    ASSERT_TRUE(
        n.run->Expect(kConsole, "root (pid " + std::to_string(first->pid()) + ") detached"));
    const std::string& journal = n.run->transcript(kConsole);
    EXPECT_THAT(journal,
                HasSubstr("root (pid " + std::to_string(first->pid()) + ") holds the keyboard"));
    EXPECT_THAT(journal, HasSubstr("root (pid " + std::to_string(second->pid()) +
                                   ") took the keyboard from root (pid " +
                                   std::to_string(first->pid()) + ")"));

    // The caller leaves: the operator is told, and the socket goes.
    n.Command("bye");
    ASSERT_TRUE(n.run->Expect(kCaller, "Thank you for using Korvash"));
    EXPECT_EQ(second->WaitExit(), 0);
    EXPECT_THAT(second->transcript(kConsole), HasSubstr("node 1: session ended"));
    EXPECT_EQ(n.run->WaitExit(milliseconds(10000)), 0);
    EXPECT_FALSE(Exists(n.socket));
  }
}

TEST(Attach, BothChatsAndTheShellWorkThroughTheSocket) {
  SocketNode n(1, LineKind::kRaw, {{"SHELL", "/bin/sh"}, {"PS1", "operator-shell> "}});
  ASSERT_TRUE(n.Served());
  auto op = n.Attach();
  ASSERT_TRUE(ScreenShows(*op, kRows, kColumns, 25, "node 1: you hold the keyboard"));
  n.Enter();

  // The line chat.
  op->Send(kConsole, kF1);
  ASSERT_TRUE(n.run->Expect(kCaller, "Entering Chat Mode With Reed Calloway"));
  n.run->Send(kCaller, "hello there\r");
  ASSERT_TRUE(ScreenShows(*op, kRows, kColumns, -1, "hello there"));
  op->Send(kConsole, "hi back\r");
  ASSERT_TRUE(n.run->Expect(kCaller, "hi back"));
  op->Send(kConsole, kF1);
  ASSERT_TRUE(n.run->Expect(kCaller, "Chat Mode Terminated."));
  ASSERT_TRUE(n.run->Expect(kCaller, kPrompt));

  // The split-screen chat, ended by a lone Escape.
  op->Send(kConsole, kShiftF1);
  ASSERT_TRUE(n.run->Expect(kCaller, " Reed Calloway "));
  op->Send(kConsole, "from above");
  ASSERT_TRUE(n.run->Expect(kCaller, "\x1b[2;10He"));  // each letter placed in its window
  EXPECT_THAT(WithoutEscapes(n.run->transcript(kCaller)), HasSubstr("from above"));
  n.run->Send(kCaller, "from below");
  ASSERT_TRUE(ScreenShows(*op, kRows, kColumns, -1, "from below"));
  op->Send(kConsole, "\x1b");
  ASSERT_TRUE(n.run->Expect(kCaller, "Chat Mode Terminated."));
  ASSERT_TRUE(n.run->Expect(kCaller, kPrompt));

  // The operator's shell, on the node's pseudo-terminal, through the socket.
  op->Send(kConsole, kF5);
  ASSERT_TRUE(n.run->Expect(kCaller, "<Hold>"));
  ASSERT_TRUE(ScreenShows(*op, kRows, kColumns, -1, "operator-shell> "));
  op->Send(kConsole, "echo $((6 * 7))\r");
  ASSERT_TRUE(ScreenShows(*op, kRows, kColumns, -1, "42"));
  op->Send(kConsole, "exit\r");
  ASSERT_TRUE(n.run->Expect(kCaller, Erased(6)));
  op->Send(kConsole, kF9);
  ASSERT_TRUE(n.run->Expect(kCaller, kPrompt));
  n.Command("exit");
  EXPECT_EQ(n.run->WaitExit(), 0);
  EXPECT_EQ(op->WaitExit(), 0);
}

TEST(Attach, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user id needs root";
  SocketNode n;
  ASSERT_TRUE(n.Served());
  // Let the other user reach the socket (through every folder above it),
  // so that the node itself decides.
  for (std::string folder = n.folder; folder.size() > 1;
       folder = folder.substr(0, std::max<size_t>(folder.rfind('/'), 1))) {
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    if ((st.st_mode & 0005) != 0005) {
      ASSERT_EQ(::chmod(folder.c_str(), (st.st_mode & 07777) | 0005), 0);
    }
  }
  ASSERT_EQ(::chmod(n.socket.c_str(), 0666), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    AttachPeer peer(n.socket);
    const bool closed = WaitForPeers({&peer}, [&] { return peer.closed; });
    (void)!::write(pipe_fds[1], peer.first_line.data(), peer.first_line.size());
    _exit(closed && peer.frames.empty() ? 0 : 4);
  }
  ::close(pipe_fds[1]);
  std::string line;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
    line.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(line, "korvash: node 1: attach refused: user id 65534 is not the node's user");
  ASSERT_TRUE(n.run->Expect(kConsole, "attach refused to"));
  // The session goes on, and root is served.
  AttachPeer root(n.socket);
  ASSERT_TRUE(WaitForPeers({&root}, [&] { return root.greeted; }));
  EXPECT_EQ(root.first_line, "KORVASH-ATTACH 1 node 1");
  n.Enter();
}

// A connection of the node's own user that never says hello is closed
// after five seconds, with a line in the journal; the session goes on.
TEST(Attach, AConnectionThatNeverSaysHelloIsClosedAfterFiveSeconds) {
  SocketNode n(1, LineKind::kRaw);
  ASSERT_TRUE(n.Served());
  AttachPeer silent(n.socket);
  ASSERT_GE(silent.fd, 0);
  const auto connected = std::chrono::steady_clock::now();
  ASSERT_TRUE(n.run->Expect(kConsole, "was closed: no hello within 5 s", milliseconds(30000)));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, std::chrono::seconds(5));
  ASSERT_TRUE(WaitForPeers({&silent}, [&] { return silent.closed; }));
  EXPECT_EQ(silent.first_line, "KORVASH-ATTACH 1 node 1");
  n.Enter();
  n.Command("exit");
  EXPECT_EQ(n.run->WaitExit(), 0);
}

TEST(Attach, AStaleSocketIsReplacedAndAFileLeftAlone) {
  {
    SocketNode n(1, LineKind::kRaw, {}, false);
    // A socket nobody answers any more: its server went without removing it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", n.socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(Exists(n.socket));
    n.Start();
    n.Enter();
    AttachPeer peer(n.socket);
    ASSERT_TRUE(WaitForPeers({&peer}, [&] { return peer.greeted; }));
    EXPECT_EQ(peer.first_line, "KORVASH-ATTACH 1 node 1");
  }
  {
    SocketNode n(1, LineKind::kRaw, {}, false);
    { std::ofstream(n.socket) << "not a socket\n"; }
    n.Start();
    EXPECT_TRUE(n.run->Expect(kConsole, n.socket));
    EXPECT_EQ(n.run->WaitExit(), 0);
    std::ifstream in(n.socket);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not a socket\n");
    // The session never started: the caller was not asked for the password.
    EXPECT_THAT(n.run->transcript(kCaller), Not(HasSubstr("Password")));
  }
}

TEST(Attach, AWatcherThatNeverReadsDoesNotHoldUpTheCaller) {
  SocketNode n(1, LineKind::kRaw, {}, false);
  n.host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});  // no pause a page
  bench::WriteTextFile(n.host.host_dir() + "/BIG.TXT", 10);
  n.Start();
  ASSERT_TRUE(n.Served());
  AttachPeer stalled(n.socket);
  Hello(stalled, attach::kWatch);
  auto reader = n.Attach({"--watch"});
  ASSERT_TRUE(ScreenShows(*reader, kRows, kColumns, 25, "node 1: nobody holds the keyboard"));
  n.Enter();
  const auto start = std::chrono::steady_clock::now();
  n.Command("type big.txt");
  ASSERT_TRUE(n.run->Expect(kCaller, bench::kLastLine, milliseconds(120000)));
  ASSERT_TRUE(n.run->Expect(kCaller, "[Press any key]"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

  // Once it reads again, the stalled peer is sent the screen afresh (a
  // second repaint), which is the screen the reading operator sees.
  ASSERT_TRUE(WaitForPeers(
      {&stalled}, [&] { return stalled.Count(attach::kRepaint) == 2; }, milliseconds(10000)));
  EXPECT_TRUE(SameScreenAsPeer(*n.run, *reader, stalled));
  EXPECT_NE(ScreenOfTerminal(*reader).find(bench::kLastLine), std::string::npos);
  n.run->Send(kCaller, " ");
  ASSERT_TRUE(n.run->Expect(kCaller, kPrompt));
  n.Command("exit");
  EXPECT_EQ(n.run->WaitExit(), 0);
}

}  // namespace
}  // namespace korvash::testing
