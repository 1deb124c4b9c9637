// korvash-attach against a node played by the test, frame by frame: the
// real program on a pseudo-terminal, run by a shell that afterwards prints
// its exit status and the terminal's modes, so that every way out is seen
// to give the terminal back as it was.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/attach_node.h"
#include "harness/host_fixture.h"
#include "harness/program_run.h"
#include "harness/temp_dir.h"
#include "harness/terminal_model.h"
#include "platform/console/attach_wire.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// korvash-attach ARGS..., then "[status N]" and the terminal's modes.
RunOptions AttachInShell(const std::vector<std::string>& args, unsigned short rows = 30,
                         unsigned short columns = 100) {
  RunOptions options;
  // The shell waits for a line at the end, so that the terminal is not hung
  // up while its last output is on the way.
  options.program = {"/bin/sh", "-c",
                     "\"$0\" \"$@\"; echo \"[status $?]\"; stty -a; echo '[modes shown]'; read x",
                     KORVASH_ATTACH_BINARY};
  options.program.insert(options.program.end(), args.begin(), args.end());
  options.rows = rows;
  options.columns = columns;
  return options;
}

// The shell's report after the program: its status, and the modes back
// (line editing and echo on, as the terminal was).
::testing::AssertionResult EndedWith(ProgramRun& run, int status) {
  auto ended = run.Expect(Side::kConsole, "[status " + std::to_string(status) + "]");
  if (!ended) return ended;
  auto modes = run.Expect(Side::kConsole, "[modes shown]");
  if (!modes) return modes;
  run.Send(Side::kConsole, "\r");
  if (run.WaitExit() != 0) return ::testing::AssertionFailure() << "the shell did not end";
  const std::string after =
      run.transcript(Side::kConsole).substr(run.transcript(Side::kConsole).find("[status "));
  if (after.find(" icanon") == std::string::npos || after.find("-icanon") != std::string::npos ||
      after.find("-echo ") != std::string::npos) {
    return ::testing::AssertionFailure() << "the modes were not restored: " << after;
  }
  return ::testing::AssertionSuccess();
}

struct Attached {
  HostFixture host;
  TempDir folder;
  std::string path = folder.Join("node7.sock");
  AttachNode node{path};
  std::optional<ProgramRun> run;

  explicit Attached(std::vector<std::string> extra = {}, unsigned short rows = 30,
                    unsigned short columns = 100) {
    extra.push_back(path);
    run.emplace(host, AttachInShell(extra, rows, columns));
  }
  // The node's side of the start: the greeting, then the client's hello.
  ::testing::AssertionResult Greet(char mode) {
    if (!node.Accept()) return ::testing::AssertionFailure() << "no connection";
    node.SendRaw(attach::GreetingLine(7));
    std::optional<attach::Frame> hello = node.Next();
    if (!hello || hello->type != attach::kHello || hello->payload != std::string(1, mode)) {
      return ::testing::AssertionFailure() << "no hello of mode " << mode;
    }
    return ::testing::AssertionSuccess();
  }
};

TEST(AttachClient, ShowsTheScreenAndItsStreamAndSendsTheKeysAsCodePage437) {
  Attached a;
  ASSERT_TRUE(a.Greet(attach::kKeyboard));
  a.node.Send(attach::kRepaint, "\x1b[0m\x1b[2J\x1b[H\x1b[1;33mrepainted \xC9\xCD\xBB\x1b[0m");
  a.node.Send(attach::kInfo, "node 7: you hold the keyboard");
  a.node.Send(attach::kScreen, "\r\nstream\x1b[30;1Hbottom");
  ASSERT_TRUE(ScreenShows(*a.run, 30, 100, 24, "bottom"));
  TerminalModel screen(30, 100);
  screen.Feed(a.run->transcript(Side::kConsole));
  EXPECT_EQ(screen.Text(0, 0, 14), "repainted ╔═╗ ");
  EXPECT_EQ(screen.Attributes(0, 0), "fg=3 bg=default bold");
  EXPECT_EQ(screen.Text(1, 0, 7), "stream ");
  EXPECT_THAT(screen.Text(25), HasSubstr("node 7: you hold the keyboard"));

  // Typed UTF-8 and a function key, as code page 437; Ctrl-] k takes the
  // keyboard; Ctrl-] d detaches.
  a.run->Send(Side::kConsole, "h\xC3\xA9\x1bOP");
  EXPECT_EQ(a.node.Keys(5), "h\x82\x1bOP");
  a.run->Send(Side::kConsole, "\x1d");
  ASSERT_TRUE(ScreenShows(*a.run, 30, 100, 25, "Ctrl-]  d: detach  k: take the keyboard"));
  a.run->Send(Side::kConsole, "k");
  std::optional<attach::Frame> take = a.node.Next();
  ASSERT_TRUE(take);
  EXPECT_EQ(take->type, attach::kTake);
  a.run->Send(Side::kConsole,
              "\x1d\x1d\x1d"
              "d");
  EXPECT_EQ(a.node.Keys(1), "\x1d");
  EXPECT_TRUE(a.node.ExpectClosed());
  EXPECT_TRUE(EndedWith(*a.run, 0));
  EXPECT_THAT(a.run->transcript(Side::kConsole), HasSubstr("detached from node 7"));
}

TEST(AttachClient, AWatcherNeverTypes) {
  Attached a({"--watch"});
  ASSERT_TRUE(a.Greet(attach::kWatch));
  a.node.Send(attach::kRepaint, "watched");
  ASSERT_TRUE(ScreenShows(*a.run, 30, 100, 0, "watched"));
  a.run->Send(Side::kConsole, "typed\r\x1bOP\x1dk");
  a.run->Send(Side::kConsole,
              "\x1d"
              "d");
  EXPECT_EQ(a.node.Keys(0), "");  // nothing came before the close
  EXPECT_TRUE(EndedWith(*a.run, 0));
}

TEST(AttachClient, EveryWayOutGivesTheTerminalBack) {
  struct Case {
    const char* name;
    std::function<void(Attached&)> end;
    int status;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"the node says bye", [](Attached& a) { a.node.Send(attach::kBye, "session ended"); }, 0,
       "node 7: session ended"},
      {"the node closes", [](Attached& a) { a.node.Close(); }, 1, "closed the connection"},
      {"the node breaks the protocol", [](Attached& a) { a.node.SendRaw("\x01\x02\x03\x04\x05"); },
       1, "broke the protocol"},
      {"SIGTERM", [](Attached& a) { ::kill(a.node.PeerPid(), SIGTERM); }, 128 + SIGTERM,
       "detached from node 7"},
      {"SIGHUP", [](Attached& a) { ::kill(a.node.PeerPid(), SIGHUP); }, 128 + SIGHUP,
       "detached from node 7"},
      {"SIGINT", [](Attached& a) { ::kill(a.node.PeerPid(), SIGINT); }, 128 + SIGINT,
       "detached from node 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attached a;
    ASSERT_TRUE(a.Greet(attach::kKeyboard));
    a.node.Send(attach::kRepaint, "\x1b[1;31mred screen");
    ASSERT_TRUE(ScreenShows(*a.run, 30, 100, 0, "red screen"));
    c.end(a);
    EXPECT_TRUE(EndedWith(*a.run, c.status));
    EXPECT_THAT(a.run->transcript(Side::kConsole), HasSubstr(c.says));
    // Scrolling and attributes are the terminal's own again.
    const std::string& out = a.run->transcript(Side::kConsole);
    EXPECT_NE(out.rfind("\x1b[0m\x1b[r"), std::string::npos);
  }
}

TEST(AttachClient, RefusalsAndTerminalsTooSmallEndAtOnceWithStatusOne) {
  {
    Attached a;
    ASSERT_TRUE(a.node.Accept());
    a.node.SendRaw(attach::RefusalLine(7, 1234));
    a.node.Close();
    EXPECT_TRUE(EndedWith(*a.run, 1));
    EXPECT_THAT(a.run->transcript(Side::kConsole),
                HasSubstr("korvash: node 7: attach refused: user id 1234"));
  }
  {
    HostFixture host;
    TempDir folder;
    ProgramRun run(host, AttachInShell({folder.Join("nobody.sock")}));
    EXPECT_TRUE(EndedWith(run, 1));
    EXPECT_THAT(run.transcript(Side::kConsole), HasSubstr("no such socket"));
  }
  {
    Attached a({}, 24, 80);
    EXPECT_TRUE(EndedWith(*a.run, 1));
    EXPECT_THAT(a.run->transcript(Side::kConsole), HasSubstr("needs a terminal of 80x26"));
    EXPECT_THAT(a.run->transcript(Side::kConsole), HasSubstr("this one is 80x24"));
  }
}

TEST(AttachClient, AWindowThatShrinksIsToldAndOneThatGrowsIsDrawnAgain) {
  Attached a;
  ASSERT_TRUE(a.Greet(attach::kKeyboard));
  a.node.Send(attach::kRepaint, "\x1b[2J\x1b[Hthe screen");
  a.node.Send(attach::kInfo, "node 7: you hold the keyboard");
  ASSERT_TRUE(ScreenShows(*a.run, 30, 100, 0, "the screen"));
  a.run->ResizeConsole(20, 70);
  ASSERT_TRUE(a.run->Expect(Side::kConsole, "this one is 70x20"));
  a.node.Send(attach::kScreen, " goes on");
  a.run->ResizeConsole(26, 80);
  ASSERT_TRUE(ScreenShows(*a.run, 26, 80, 0, "the screen goes on"));
  ASSERT_TRUE(ScreenShows(*a.run, 26, 80, 25, "node 7: you hold the keyboard"));
  a.run->Send(Side::kConsole,
              "\x1d"
              "d");
  EXPECT_TRUE(EndedWith(*a.run, 0));
}

}  // namespace
}  // namespace korvash::testing
