#include "platform/console/socket_console.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/keys.h"
#include "fakes/reference_screen.h"
#include "harness/attach_peer.h"
#include "harness/core_limit.h"
#include "harness/run_in_child.h"
#include "harness/temp_dir.h"
#include "platform/console/attach_wire.h"
#include "platform/posix/processes.h"

namespace korvash {
namespace {

using testing::AttachPeer;
using testing::ConnectTo;

using namespace std::chrono_literals;

// A folder of the test's own, removed with what is in it.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/korvash-attach-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() {
    for (const char* name : {"node1.sock", "node3.sock", "file", "link", "other"}) {
      unlink((path_ + "/" + std::string(name)).c_str());
    }
    rmdir(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Serves the console and reads the clients until `done` holds (or 5 s).
bool Until(Console& console, const std::vector<AttachPeer*>& clients,
           const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    console.Flush();
    console.Serve();
    for (AttachPeer* client : clients) client->Read();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::vector<struct pollfd> fds = {{console.InputFd(), POLLIN, 0}};
    for (AttachPeer* client : clients) fds.push_back({client->fd, POLLIN, 0});
    poll(fds.data(), fds.size(), 10);
  }
}

std::unique_ptr<Console> Open(const std::string& path, int node = 1) {
  auto console = OpenSocketConsole({path, node, ConsoleCharset::kUtf8, {}});
  EXPECT_FALSE(console.is_error()) << (console.is_error() ? console.error().message() : "");
  if (console.is_error()) return nullptr;
  return console.release_value();
}

std::vector<Key> KeysOf(Console& console) {
  std::vector<Key> keys;
  while (auto key = console.ReadKey()) keys.push_back(*key);
  return keys;
}

TEST(SocketConsole, SocketInAFolderWithMode0600RemovedAtTheEnd) {
  TempFolder folder;
  const std::string path = folder.path() + "/node3.sock";
  {
    auto console = Open(folder.path(), 3);
    ASSERT_NE(console, nullptr);
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(console->HasKeyboard());
    EXPECT_TRUE(console->KeyboardMayCome());
    // A second node on the same path is refused and leaves it alone.
    auto second = OpenSocketConsole({path, 3, ConsoleCharset::kUtf8, {}});
    ASSERT_TRUE(second.is_error());
    EXPECT_NE(second.error().message().find("node that is running"), std::string::npos);
    EXPECT_EQ(lstat(path.c_str(), &st), 0);

    AttachPeer client(path);
    client.Send(attach::kHello, "W");
    ASSERT_TRUE(Until(*console, {&client}, [&] { return client.Count(attach::kRepaint) == 1; }));
    EXPECT_EQ(client.first_line, "KORVASH-ATTACH 1 node 3");
    console.reset();
    client.Read();
    ASSERT_FALSE(client.frames.empty());
    EXPECT_EQ(client.frames.back(), (attach::Frame{attach::kBye, "session ended"}));
  }
  struct stat st;
  EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket is still there";
}

TEST(SocketConsole, WhatStandsAtThePathDecides) {
  TempFolder folder;
  const std::string base = folder.path();
  // A stale socket, as a node killed outright leaves it.
  {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (base + "/node1.sock").c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    close(fd);
  }
  EXPECT_NE(Open(base + "/node1.sock"), nullptr) << "a stale socket is replaced";

  std::ofstream(base + "/file") << "keep me";
  ASSERT_EQ(symlink((base + "/file").c_str(), (base + "/link").c_str()), 0);
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {base + "/file", "is there and is not a socket; it is left alone"},
      {base + "/link", "is there and is not a socket; it is left alone"},
      {base + "/missing/node.sock", "the folder " + base + "/missing is missing"},
      {base + "/" + std::string(120, 'x'), "a socket's path holds 107 at most"},
  };
  for (const Case& c : cases) {
    auto console = OpenSocketConsole({c.path, 1, ConsoleCharset::kUtf8, {}});
    ASSERT_TRUE(console.is_error()) << c.path;
    EXPECT_NE(console.error().message().find(c.message), std::string::npos)
        << console.error().message();
  }
  std::ifstream kept(base + "/file");
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "keep me");
  struct stat st;
  EXPECT_EQ(lstat((base + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(SocketConsole, AFolderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  TempFolder folder;
  ASSERT_EQ(chown(folder.path().c_str(), 65534, 65534), 0);
  auto console = OpenSocketConsole({folder.path(), 1, ConsoleCharset::kUtf8, {}});
  ASSERT_TRUE(console.is_error());
  EXPECT_NE(console.error().message().find("not to the node's user"), std::string::npos)
      << console.error().message();
  ASSERT_EQ(chown(folder.path().c_str(), 0, 0), 0);
}

TEST(SocketConsole, AnotherUserIdGetsOneLineAndIsClosed) {
  if (geteuid() != 0) GTEST_SKIP() << "connecting as another user id needs root";
  TempFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  auto console = Open(folder.path());
  ASSERT_NE(console, nullptr);
  const std::string path = folder.path() + "/node1.sock";
  // The socket's mode would stop another user before the node sees it: the
  // check of the credentials is for a peer that gets past it.
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = ConnectTo(path);
    if (fd < 0) _exit(3);
    std::string got;
    char buffer[512];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
    (void)!write(pipe_fds[1], got.data(), got.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string got;
  ASSERT_TRUE(Until(*console, {}, [&] {
    int status;
    return waitpid(child, &status, WNOHANG) == child;
  }));
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    got.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  EXPECT_EQ(got, attach::RefusalLine(1, 65534));
}

TEST(SocketConsole, AttacherSeesTheScreenThenTheStream) {
  TempFolder folder;
  auto console = Open(folder.path());
  ASSERT_NE(console, nullptr);
  const std::string path = folder.path() + "/node1.sock";
  // Before anybody attaches: a clear (the console adds the home move), the
  // status line and a long text.
  std::string written = "\x1b[2J\x1b[1;44;33m Status \x1b[0m\r\n";
  for (int line = 0; line < 30000; ++line) written += "line " + std::to_string(line) + "\r\n";
  written += "\x1b[s\x1b[1;1H\x1b[7mstatus\x1b[0m\x1b[u\x1b[32mPrompt: ";
  for (size_t at = 0; at < written.size(); at += 1000) console->Write(written.substr(at, 1000));
  console->Flush();
  std::string shown = "\x1b[2J\x1b[H" + written.substr(4);

  AttachPeer first(path);
  first.Send(attach::kHello, "K");
  ASSERT_TRUE(Until(*console, {&first}, [&] { return first.Count(attach::kRepaint) == 1; }));
  EXPECT_EQ(PictureOf(first.Screen()), PictureOf(shown));
  EXPECT_EQ(first.LastInfo(), "node 1: you hold the keyboard");
  EXPECT_TRUE(console->HasKeyboard());

  const std::string more = "typed\x1b[1;31m text\r\n\x1b[2J";
  console->Write(more);
  shown += "typed\x1b[1;31m text\r\n\x1b[2J\x1b[H";
  AttachPeer second(path);
  second.Send(attach::kHello, "W");
  ASSERT_TRUE(Until(*console, {&first, &second}, [&] {
    return second.Count(attach::kRepaint) == 1 && PictureOf(first.Screen()) == PictureOf(shown);
  }));
  EXPECT_EQ(PictureOf(second.Screen()), PictureOf(shown));
  EXPECT_NE(second.LastInfo().find("node 1: keyboard held by "), std::string::npos);
}

TEST(SocketConsole, KeysOfTheHolderOnlyAndTheKeyboardTaken) {
  TempFolder folder;
  auto console = Open(folder.path());
  ASSERT_NE(console, nullptr);
  const std::string path = folder.path() + "/node1.sock";
  AttachPeer watcher(path), holder(path), other(path);
  watcher.Send(attach::kHello, "W");
  ASSERT_TRUE(Until(*console, {&watcher}, [&] { return watcher.Count(attach::kInfo) >= 1; }));
  EXPECT_FALSE(console->HasKeyboard()) << "a watcher never gets the keyboard";
  holder.Send(attach::kHello, "K");
  other.Send(attach::kHello, "K");
  ASSERT_TRUE(Until(*console, {&watcher, &holder, &other}, [&] {
    return holder.LastInfo() == "node 1: you hold the keyboard" &&
           other.LastInfo().find("keyboard held by") != std::string::npos;
  }));

  // F1 as xterm sends it, and a letter: from the watcher and the other
  // operator they are dropped, from the holder they are keys.
  watcher.Send(attach::kKeys, "\x1bOPw");
  watcher.Send(attach::kTake, "");
  other.Send(attach::kKeys, "o");
  holder.Send(attach::kKeys, "\x1bOPh");
  std::vector<Key> keys;
  ASSERT_TRUE(Until(*console, {&watcher, &holder, &other}, [&] {
    for (Key key : KeysOf(*console)) keys.push_back(key);
    return keys.size() >= 2;
  }));
  EXPECT_EQ(keys, (std::vector<Key>{Key::Extended(scan::kF1), Key::Char('h')}));
  EXPECT_EQ(holder.LastInfo(), "node 1: you hold the keyboard");

  // The other operator takes it; the holder's keys are dropped from then on.
  other.Send(attach::kTake, "");
  ASSERT_TRUE(Until(*console, {&watcher, &holder, &other},
                    [&] { return other.LastInfo() == "node 1: you hold the keyboard"; }));
  holder.Send(attach::kKeys, "x");
  other.Send(attach::kKeys, "y");
  keys.clear();
  ASSERT_TRUE(Until(*console, {&watcher, &holder, &other}, [&] {
    for (Key key : KeysOf(*console)) keys.push_back(key);
    return !keys.empty();
  }));
  EXPECT_EQ(keys, std::vector<Key>{Key::Char('y')});

  // The holder goes: nobody holds the keyboard, and everyone is told.
  other.HangUp();
  ASSERT_TRUE(Until(*console, {&watcher, &holder}, [&] {
    return holder.LastInfo() == "node 1: nobody holds the keyboard" &&
           watcher.LastInfo() == "node 1: nobody holds the keyboard";
  }));
  EXPECT_FALSE(console->HasKeyboard());
}

TEST(SocketConsole, AWatcherThatStopsReadingIsRepaintedWhenItCatchesUp) {
  TempFolder folder;
  auto console = Open(folder.path());
  ASSERT_NE(console, nullptr);
  const std::string path = folder.path() + "/node1.sock";
  AttachPeer stalled(path), reading(path);
  stalled.Send(attach::kHello, "W");
  reading.Send(attach::kHello, "W");
  ASSERT_TRUE(Until(*console, {&stalled, &reading}, [&] {
    return stalled.Count(attach::kRepaint) == 1 && reading.Count(attach::kRepaint) == 1;
  }));
  // 10 MB while one watcher reads nothing: the writes never wait.
  std::string shown = stalled.Screen();
  std::string stream;
  const auto start = std::chrono::steady_clock::now();
  for (int block = 0; block < 10 * 1024; ++block) {
    std::string text = "\x1b[3" + std::to_string(block % 8) + "mblock " + std::to_string(block) +
                       std::string(1000, '.') + "\r\n";
    console->Write(text);
    stream += text;
    console->Flush();
    console->Serve();
    reading.Read();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  shown += stream;
  ASSERT_TRUE(
      Until(*console, {&reading}, [&] { return PictureOf(reading.Screen()) == PictureOf(shown); }));
  // Every byte reached the watcher that reads, in one repaint and the stream.
  EXPECT_EQ(reading.Count(attach::kRepaint), 1);
  std::string streamed;
  for (const attach::Frame& frame : reading.frames)
    if (frame.type == attach::kScreen) streamed += frame.payload;
  EXPECT_EQ(streamed, stream);
  // The stalled one reads again: dropped meanwhile, it gets a fresh repaint
  // that shows the screen as it stands.
  ASSERT_TRUE(Until(*console, {&stalled}, [&] {
    return stalled.Count(attach::kRepaint) == 2 && PictureOf(stalled.Screen()) == PictureOf(shown);
  }));
}

TEST(SocketConsole, GarbageFloodsAndManyAttachersAtOnce) {
  TempFolder folder;
  auto console = Open(folder.path());
  ASSERT_NE(console, nullptr);
  const std::string path = folder.path() + "/node1.sock";
  AttachPeer holder(path);
  holder.Send(attach::kHello, "K");
  ASSERT_TRUE(Until(*console, {&holder}, [&] { return holder.Count(attach::kRepaint) == 1; }));

  // Garbage before the hello and after it; a frame cut off by a hang-up.
  AttachPeer garbage(path), late_garbage(path), cut(path);
  const std::string http = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(write(garbage.fd, http.data(), http.size()), static_cast<ssize_t>(http.size()));
  late_garbage.Send(attach::kHello, "W");
  ASSERT_EQ(write(late_garbage.fd, "\x01\x02\x03", 3), 3);
  cut.Send(attach::kHello, "K");
  ASSERT_EQ(write(cut.fd,
                  "K\0\0\0\x10"
                  "ab",
                  7),
            7);
  cut.HangUp();
  ASSERT_TRUE(Until(*console, {&garbage, &late_garbage, &holder},
                    [&] { return garbage.closed && late_garbage.closed; }));

  // 64 at once.
  std::vector<std::unique_ptr<AttachPeer>> many;
  for (int i = 0; i < 64; ++i) many.push_back(std::make_unique<AttachPeer>(path));
  for (auto& client : many) {
    ASSERT_GE(client->fd, 0);
    client->Send(attach::kHello, "W");
  }
  std::vector<AttachPeer*> all = {&holder};
  for (auto& client : many) all.push_back(client.get());
  ASSERT_TRUE(Until(*console, all, [&] {
    for (auto& client : many)
      if (client->Count(attach::kRepaint) != 1) return false;
    return true;
  }));

  // A flood of keys from the holder: all of them arrive, in order, however
  // slowly the program reads.
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += static_cast<char>('a' + i % 26);
  for (size_t at = 0; at < flood.size(); at += 1000)
    holder.Send(attach::kKeys, flood.substr(at, 1000));
  std::string typed;
  ASSERT_TRUE(Until(*console, all, [&] {
    for (Key key : KeysOf(*console)) typed += static_cast<char>(key.code);
    return typed.size() >= flood.size();
  }));
  EXPECT_EQ(typed, flood);
  EXPECT_TRUE(console->HasKeyboard());
}

// A connection that never says hello holds a place only for its wait: then
// it is closed, and the place is free for an operator.
TEST(SocketConsole, AConnectionThatNeverSaysHelloIsClosedAfterItsWait) {
  TempFolder folder;
  const auto wait = 2s;
  auto opened = OpenSocketConsole({folder.path(), 1, ConsoleCharset::kUtf8, {}, wait});
  ASSERT_FALSE(opened.is_error()) << (opened.is_error() ? opened.error().message() : "");
  auto console = opened.release_value();
  const std::string path = folder.path() + "/node1.sock";
  AttachPeer early(path);
  early.Send(attach::kHello, "W");
  // Every place taken by a connection that says nothing.
  std::vector<std::unique_ptr<AttachPeer>> silent;
  std::vector<AttachPeer*> all = {&early};
  const auto connected = std::chrono::steady_clock::now();
  // In steps the socket's backlog holds (a connect waits while it is full).
  for (int step = 0; step < 127; step += 32) {
    for (int i = step; i < std::min(step + 32, 127); ++i) {
      silent.push_back(std::make_unique<AttachPeer>(path));
      all.push_back(silent.back().get());
    }
    ASSERT_TRUE(Until(*console, all, [&] {
      for (auto& peer : silent)
        if (!peer->greeted) return false;
      return early.Count(attach::kRepaint) == 1;
    }));
  }
  AttachPeer refused(path);
  ASSERT_TRUE(Until(*console, {&refused}, [&] { return refused.closed; }));
  EXPECT_NE(refused.first_line.find("too many operators attached"), std::string::npos);

  ASSERT_TRUE(Until(*console, all, [&] {
    for (auto& peer : silent)
      if (!peer->closed) return false;
    return true;
  }));
  EXPECT_GE(std::chrono::steady_clock::now() - connected, wait);
  EXPECT_FALSE(early.closed);  // it said hello in time
  AttachPeer later(path);
  later.Send(attach::kHello, "W");
  ASSERT_TRUE(Until(*console, {&later}, [&] { return later.Count(attach::kRepaint) == 1; }));
}

TEST(SocketConsole, TheShellRunsOnATerminalOfItsOwn) {
  TempFolder folder;
  auto console = Open(folder.path());
  ASSERT_NE(console, nullptr);
  ASSERT_TRUE(console->RunsShellItself());
  const std::string path = folder.path() + "/node1.sock";
  AttachPeer holder(path), watcher(path);
  holder.Send(attach::kHello, "K");
  watcher.Send(attach::kHello, "W");
  ASSERT_TRUE(Until(*console, {&holder, &watcher}, [&] {
    return watcher.Count(attach::kRepaint) == 1 && console->HasKeyboard();
  }));
  // The keys wait in the socket until the shell reads them; the watcher's
  // never reach it.
  watcher.Send(attach::kKeys, "echo watcher$((6*7))\r");
  holder.Send(attach::kKeys, "tty; echo holder$((6*7)) \xe1\rexit 3\r");
  auto status = console->RunShell("/bin/sh");
  ASSERT_FALSE(status.is_error()) << status.error().message();
  EXPECT_EQ(status.value(), 3);
  ASSERT_TRUE(Until(*console, {&holder, &watcher},
                    [&] { return watcher.Screen().find("holder42") != std::string::npos; }));
  const std::string screen = watcher.Screen();
  EXPECT_EQ(screen.find("watcher42"), std::string::npos);
  EXPECT_NE(screen.find("/dev/pts/"), std::string::npos) << "not on a terminal of its own";
  // The typed ß (225 in code page 437) went to the shell as UTF-8 and came
  // back as code page 437.
  EXPECT_NE(screen.find("holder42 \xe1"), std::string::npos);
  // Keys are the program's again.
  holder.Send(attach::kKeys, "z");
  std::vector<Key> keys;
  ASSERT_TRUE(Until(*console, {&holder}, [&] {
    for (Key key : KeysOf(*console)) keys.push_back(key);
    return !keys.empty();
  }));
  EXPECT_EQ(keys, std::vector<Key>{Key::Char('z')});
}

// The operator's shell, like the program's other children, starts with the
// core limit the program started with, not the program's own 0.
TEST(SocketConsole, TheShellGetsTheCoreLimitTheProgramStartedWith) {
  testing::RunInChild([] {
    const auto start = testing::SetDistinctCoreLimit();
    if (!start) GTEST_SKIP() << "the hard core limit is already 0, or not to be set";
    auto limits = sys::DisableCoreDumps();
    ASSERT_FALSE(limits.is_error()) << limits.error().message();

    TempFolder folder;
    testing::TempDir dir;
    const std::string shell = dir.Join("shell");
    std::ofstream(shell) << "#!/bin/sh\ngrep 'core file' /proc/self/limits > '" << dir.Join("out")
                         << "'\n";
    ASSERT_EQ(::chmod(shell.c_str(), 0755), 0);
    auto console = OpenSocketConsole({folder.path(), 1, ConsoleCharset::kUtf8, limits.value()});
    ASSERT_FALSE(console.is_error()) << console.error().message();
    auto status = console.value()->RunShell(shell);
    ASSERT_FALSE(status.is_error()) << status.error().message();
    EXPECT_EQ(status.value(), 0);

    std::ifstream out(dir.Join("out"));
    testing::ExpectCoreLimitLine(std::string(std::istreambuf_iterator<char>(out), {}), *start);
  });
}

}  // namespace
}  // namespace korvash
