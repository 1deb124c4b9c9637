// The real program with its console served on a socket
// (KORVASH_CONSOLE=socket:FOLDER): operators attach with the protocol's
// codec, the caller is on the socket pair of the harness.  What the node
// writes on standard error reaches the harness's terminal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "harness/attach_peer.h"
#include "harness/host_fixture.h"
#include "harness/program_run.h"
#include "harness/socket_node.h"
#include "platform/console/attach_wire.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// F10 tells the two peers apart: from the one that said "W" it must change nothing, from the one
// that said "K" it must end the program. The watcher's goes first, as the holder's leaves no
// session to try it on.
TEST(ConsoleSocket, OperatorsWatchOneHoldsTheKeysAndTheSocketGoesWithTheSession) {
  SocketNode node;
  node.Enter();
  ASSERT_TRUE(node.Served());
  struct stat st;
  ASSERT_EQ(lstat(node.socket.c_str(), &st), 0);
  // 0777 masks off the file type bits; 0600 leaves group and others without the write permission
  // that connecting to a socket file needs on Linux.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  AttachPeer holder(node.socket), watcher(node.socket);
  holder.Send(attach::kHello, "K");
  watcher.Send(attach::kHello, "W");
  ASSERT_TRUE(WaitForPeers({&holder, &watcher}, [&] {
    return holder.Count(attach::kRepaint) == 1 && watcher.Count(attach::kRepaint) == 1;
  }));
  EXPECT_EQ(holder.first_line, "KORVASH-ATTACH 1 node 1");
  // The screen as it stood: the prompt after the logon.
  EXPECT_THAT(watcher.Screen(), HasSubstr(kPrompt));
  EXPECT_EQ(holder.LastInfo(), "node 1: you hold the keyboard");

  // What the caller is sent comes to both as it goes.
  node.run->Send(kCaller, "nonsense\r");
  ASSERT_TRUE(node.run->Expect(kCaller, "Bad Command or Filename"));
  ASSERT_TRUE(WaitForPeers({&holder, &watcher}, [&] {
    return watcher.Screen().find("Bad Command or Filename") != std::string::npos &&
           holder.Screen().find("Bad Command or Filename") != std::string::npos;
  }));

  // F10 hangs the caller up: from the watcher it does nothing, from the
  // holder it ends the session.
  watcher.Send(attach::kKeys, kF10);
  // A command answered after the watcher's F10 shows that the session still runs, and the 300 ms
  // below leave time for a late hang-up to show.
  node.run->Send(kCaller, "ver\r");
  ASSERT_TRUE(node.run->Expect(kCaller, kPrompt));
  EXPECT_FALSE(node.run->WaitExit(milliseconds(300)));
  holder.Send(attach::kKeys, kF10);
  EXPECT_EQ(node.run->WaitExit(milliseconds(10000)), 0);
  // Both connections must have closed before the frames are read, or back() could give a frame
  // earlier than the farewell.
  ASSERT_TRUE(WaitForPeers({&holder, &watcher}, [&] { return holder.closed && watcher.closed; }));
  EXPECT_EQ(watcher.frames.back(), (attach::Frame{attach::kBye, "session ended"}));
  EXPECT_FALSE(Exists(node.socket));

  const std::string& log = node.run->transcript(kConsole);
  EXPECT_THAT(log, HasSubstr("korvash: node 1: "));
  EXPECT_THAT(log, HasSubstr(") attached\r\n"));
  EXPECT_THAT(log, HasSubstr(") attached to watch\r\n"));
  EXPECT_THAT(log, HasSubstr(") holds the keyboard\r\n"));
}

// The three parts share one session, and the prompt is waited for after each chat, so that the
// next key is not taken as chat text.
TEST(ConsoleSocket, BothChatsAndTheShellFromTheHoldersKeys) {
  SocketNode node(1, LineKind::kRaw, {{"SHELL", "/bin/sh"}});
  node.Enter();
  ASSERT_TRUE(node.Served());
  AttachPeer holder(node.socket);
  holder.Send(attach::kHello, "K");
  ASSERT_TRUE(WaitForPeers({&holder}, [&] { return holder.Count(attach::kRepaint) == 1; }));
  // Looks at the whole screen as it stands, so a text already there passes at once; a text asked
  // for must be new to the screen.
  auto shows = [&](const std::string& text) {
    return WaitForPeers({&holder}, [&] { return holder.Screen().find(text) != std::string::npos; });
  };

  holder.Send(attach::kKeys, kF1);
  ASSERT_TRUE(node.run->Expect(kCaller, "Entering Chat Mode With"));
  node.run->Send(kCaller, "hello there\r");
  ASSERT_TRUE(shows("hello there"));
  holder.Send(attach::kKeys, "hi back\r");
  ASSERT_TRUE(node.run->Expect(kCaller, "hi back"));
  holder.Send(attach::kKeys, kF1);
  ASSERT_TRUE(node.run->Expect(kCaller, "Chat Mode Terminated."));
  ASSERT_TRUE(node.run->Expect(kCaller, kPrompt));

  holder.Send(attach::kKeys, kShiftF1);
  ASSERT_TRUE(node.run->Expect(kCaller, " Sysop "));
  holder.Send(attach::kKeys, "ok");
  // The o goes to row 2, column 1 and the k to row 2, column 2: this chat places its keys by
  // cursor position.
  ASSERT_TRUE(node.run->Expect(kCaller, "\x1b[2;1Ho\x1b[2;2Hk"));
  holder.Send(attach::kKeys, "\x1b");  // a lone Escape, told by its pause, ends it
  ASSERT_TRUE(node.run->Expect(kCaller, kPrompt));

  holder.Send(attach::kKeys, kF5);
  ASSERT_TRUE(node.run->Expect(kCaller, "<Hold>"));
  // The shell turns $((6*7)) into 42, so "shell42" can come from its output but not from the echo
  // of the typed command. The path that tty prints shows it runs on a pseudo-terminal.
  holder.Send(attach::kKeys, "echo shell$((6*7)); tty\r");
  ASSERT_TRUE(shows("shell42"));
  ASSERT_TRUE(shows("/dev/pts/"));
  holder.Send(attach::kKeys, "exit\r");
  // Backspace, space, backspace rubs out a character on the caller's screen; waiting for it keeps
  // the caller's own exit from being typed while the shell still has the session.
  ASSERT_TRUE(node.run->Expect(kCaller, "\b \b"));
  node.run->Send(kCaller, "exit\r");
  EXPECT_EQ(node.run->WaitExit(milliseconds(10000)), 0);
  EXPECT_THAT(node.run->transcript(kCaller), Not(HasSubstr("shell42")));
}

TEST(ConsoleSocket, TheSocketIsRemovedOnEveryWayOut) {
  struct Case {
    const char* what;
    std::function<void(SocketNode&)> end;
  };
  // Exit status 0 is expected in all three cases. For SIGTERM this means the program handles the
  // signal, as the default action would kill it before it could remove the socket.
  const Case cases[] = {
      {"the caller's EXIT", [](SocketNode& node) { node.run->Send(kCaller, "exit\r"); }},
      {"the caller hangs up", [](SocketNode& node) { node.run->HangUpCaller(); }},
      {"SIGTERM", [](SocketNode& node) { ASSERT_EQ(kill(node.run->pid(), SIGTERM), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketNode node;
    node.Enter();
    ASSERT_TRUE(node.Served());
    AttachPeer watcher(node.socket);
    watcher.Send(attach::kHello, "W");
    // Without this wait the ending could come before the watcher is attached, and no farewell
    // would be due to it.
    ASSERT_TRUE(WaitForPeers({&watcher}, [&] { return watcher.Count(attach::kRepaint) == 1; }));
    c.end(node);
    EXPECT_EQ(node.run->WaitExit(milliseconds(10000)), 0);
    EXPECT_FALSE(Exists(node.socket));
    ASSERT_TRUE(WaitForPeers({&watcher}, [&] { return watcher.closed; }));
    EXPECT_EQ(watcher.Count(attach::kBye), 1);
  }
}

TEST(ConsoleSocket, ALiveNodesSocketIsLeftAloneByASecondNode) {
  SocketNode first;
  first.Enter();
  ASSERT_TRUE(first.Served());
  RunOptions options;
  options.args = {"1"};
  options.console = "socket:" + first.socket;
  options.line = LineKind::kRaw;
  ProgramRun second(first.host, options);
  // The refused node also ends with status 0, so the message on its console is what tells the
  // refusal from an ordinary end.
  EXPECT_EQ(second.WaitExit(milliseconds(10000)), 0);
  EXPECT_THAT(second.transcript(kConsole), HasSubstr("is the socket of a node that is running"));
  EXPECT_TRUE(Exists(first.socket));
  // A socket file can outlast its listener; a new attach that gets its repaint proves the first
  // node still answers on it.
  AttachPeer watcher(first.socket);
  watcher.Send(attach::kHello, "W");
  ASSERT_TRUE(WaitForPeers({&watcher}, [&] { return watcher.Count(attach::kRepaint) == 1; }));
  first.run->Send(kCaller, "exit\r");
  EXPECT_EQ(first.run->WaitExit(milliseconds(10000)), 0);
}

TEST(ConsoleSocket, ALocalSessionBeginsWhenAnOperatorAttachesWithAKeyboard) {
  SocketNode node(0);
  ASSERT_TRUE(node.Served());
  ASSERT_TRUE(node.run->Expect(kConsole, "waiting for an operator to attach with a keyboard"));
  // A watcher is not enough.
  AttachPeer watcher(node.socket);
  watcher.Send(attach::kHello, "W");
  ASSERT_TRUE(WaitForPeers({&watcher}, [&] { return watcher.Count(attach::kRepaint) == 1; }));
  EXPECT_FALSE(node.run->WaitExit(milliseconds(300)));
  EXPECT_THAT(watcher.Screen(), Not(HasSubstr("Password")));

  AttachPeer holder(node.socket);
  holder.Send(attach::kHello, "K");
  // The prompt is looked for on the watcher's screen, which lacked it before: the holder's arrival
  // began the session, and the watcher sees it too.
  ASSERT_TRUE(WaitForPeers({&holder, &watcher}, [&] {
    return watcher.Screen().find("Korvash System Password: ") != std::string::npos;
  }));
  holder.Send(attach::kKeys, node.host.password() + "\r");
  ASSERT_TRUE(WaitForPeers({&holder, &watcher},
                           [&] { return watcher.Screen().find(kPrompt) != std::string::npos; }))
      << EscapeBytes(watcher.Screen()) << "\n"
      << EscapeBytes(node.run->transcript(kConsole));
  // The watcher saw what the console shows of the password, not the password.
  for (const AttachPeer* peer : {&holder, &watcher}) {
    // The payloads are joined before the search, so a password spread over several frames, even
    // one character in each, would still be found.
    std::string all;
    for (const attach::Frame& frame : peer->frames) all += frame.payload;
    EXPECT_THAT(all, Not(HasSubstr(node.host.password())));
  }
  holder.Send(attach::kKeys, "exit\r");
  EXPECT_EQ(node.run->WaitExit(milliseconds(10000)), 0);
  EXPECT_FALSE(Exists(node.socket));
}

}  // namespace
}  // namespace korvash::testing
