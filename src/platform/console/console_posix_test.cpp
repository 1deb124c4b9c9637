// The console on real pseudo-terminals: each case runs a child process whose
// controlling terminal is a new pty, and watches the terminal's modes from
// the parent's side of it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock/waiter.h"
#include "platform/console/console.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal.h"

namespace korvash {
namespace {

using namespace std::chrono_literals;

// Most cases hand a body to PtyChild, which runs it in a forked child on a fresh terminal, while
// the parent types through the master side, reads the screen back and compares terminal modes.
// KeyEchoChild is the body for live consoles and answers keys with the text Show makes;
// ExpectNoConsole is the body for the fallbacks. A child reports through its exit status, with a
// different number for each failing step, because test assertions made there would not reach the
// parent. The descriptor cases need no terminal and run in the test process on socket pairs.
std::string Show(const Key& key) {
  return (key.extended ? "x" : "c") + std::to_string(key.code) + " ";
}

// Looks at a sample of the flags RawModes clears. One of them still set, say ICANON, makes the
// answer false.
bool IsRaw(const struct termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0 && (t.c_iflag & (IXON | ICRNL)) == 0 &&
         (t.c_oflag & OPOST) == 0;
}

// Compares the four flag words. The c_cc array, which holds VMIN and VTIME, takes no part.
bool SameModes(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cflag == b.c_cflag;
}

// Owns one child and both ends of its terminal. The parent keeps the slave end open as well, so
// that the modes can still be read after the child has died.
class PtyChild {
 public:
  // Runs `body` in a child on a new pty; its return value is the exit status.
  explicit PtyChild(std::function<int()> body) {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    // Taken before the fork, so the child cannot have changed the modes yet.
    tcgetattr(slave_, &original_);
    pid_ = fork();
    if (pid_ == 0) {
      // The abort and SIGQUIT cases die by signals that would otherwise dump core.
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      // As started from a terminal (a test runner in the background has them ignored).
      signal(SIGINT, SIG_DFL);
      signal(SIGQUIT, SIG_DFL);
      // The parent must hold the last copy of the master, or CloseMaster would not hang the
      // terminal up.
      close(master_);
      // Starts a new session with the slave as controlling terminal and as descriptors 0, 1 and 2;
      // this is what makes /dev/tty name the pty in the child.
      if (login_tty(slave_) != 0) _exit(90);
      // By the time body() has returned, its console has been destroyed and the modes are back.
      // _exit then keeps the child from running the test runner's own exit work.
      _exit(body());
    }
  }
  ~PtyChild() {
    // Once reaped, the pid may belong to another process and must not be killed.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void Send(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads the child's screen until `wanted` has appeared (or 5 seconds pass).
  std::string ReadUntil(const std::string& wanted) {
    auto deadline = std::chrono::steady_clock::now() + 5s;
    // The search covers all output since the start, so text that was already shown ends the wait
    // at once. To wait for something new, ask for a token that has not appeared before.
    while (screen_.find(wanted) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buffer[256];
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      screen_.append(buffer, n);
    }
    return screen_;
  }

  struct termios Modes() const {
    struct termios t {};
    tcgetattr(slave_, &t);
    return t;
  }
  const struct termios& original() const { return original_; }

  // Waits for the child to end; the wait status.
  int Wait() {
    int status = -1;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      // WNOHANG keeps the deadline in force, and WUNTRACED reports a child stopped by job control.
      // A stopped child is not marked reaped, so the destructor still kills it.
      pid_t done = waitpid(pid_, &status, WNOHANG | WUNTRACED);
      if (done == pid_ && WIFSTOPPED(status)) return status;  // hanging would be worse
      if (done == pid_) {
        reaped_ = true;
        return status;
      }
      std::this_thread::sleep_for(5ms);
    }
    // After a timeout -1 satisfies neither WIFEXITED nor WIFSIGNALED, so the callers' assertions
    // fail.
    return -1;
  }

  void CloseMaster() {
    close(master_);
    // Keeps the destructor from closing the same number a second time.
    master_ = -1;
  }

 private:
  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  struct termios original_ {};
  std::string screen_;
};

// The child: opens the console as a session would and shows each key it
// reads; some keys end it in one way or another.
int KeyEchoChild() {
  if (InstallSignalHandlers().is_error()) return 20;
  ConsoleOptions options;
  options.charset = "utf8";
  auto opened = OpenPosixConsole(options);
  if (opened.is_error()) return 21;
  std::unique_ptr<Console> console = opened.release_value();
  if (!console->HasKeyboard()) return 22;
  auto waiter = MakePosixWaiter(*console);
  console->Write("ready \x01\xc9\r\n");
  for (;;) {
    // The loop has no Flush of its own; it relies on the wait to send what was written in the
    // previous round.
    waiter->WaitUntil(Waiter::kForever);
    // Other signals, SIGHUP among them, are taken and dropped here, and the loop goes on.
    // Returning destroys the console, which restores the modes.
    while (auto signal = TakePendingSignal()) {
      if (*signal == SIGTERM || *signal == SIGINT) return 0;  // the normal way out
    }
    while (auto key = console->ReadKey()) {
      if (*key == Key::Char('q')) return 0;
      if (*key == Key::Char('x')) {
        (void)console.release();  // exit with the console still open
        // exit() does not destroy local objects, so the modes must come back without the console's
        // destructor.
        std::exit(0);
      }
      if (*key == Key::Char('a')) std::abort();
      if (*key == Key::Char('s')) {
        console->Suspend();
        // As a child program would: blocking reads in the terminal's own modes.
        int fd = console->ScreenFd();
        if (write(fd, "suspended\r\n", 11) != 11) return 30;
        char line[16];
        // In the terminal's own line mode this blocks until a newline arrives. The parent
        // therefore sends "r\n", not a bare "r".
        ssize_t n = read(fd, line, sizeof line);
        if (n <= 0 || line[0] != 'r') return 31;
        console->Resume();
        console->Write("resumed ");
        continue;
      }
      console->Write(Show(*key));
    }
    // Asked after the keys are drained, so keys that arrived before the hangup are still handled.
    if (console->Gone()) return 3;
  }
}

TEST(PosixConsole, TakesTheTerminalShowsUtf8AndDecodesKeys) {
  PtyChild child(KeyEchoChild);
  ASSERT_TRUE(child.started());
  // Bytes 01 and C9 of code page 437 are a smiling face and a box corner, sent as E2 98 BA and E2
  // 95 94.
  EXPECT_NE(child.ReadUntil("\r\n").find("ready \xe2\x98\xba\xe2\x95\x94\r\n"), std::string::npos);
  EXPECT_TRUE(IsRaw(child.Modes()));
  // Ctrl-C, Ctrl-S and CR arrive as keys; a sequence becomes its PC key,
  // typed UTF-8 its code page 437 byte.
  child.Send("\x03\x13\r\x1b[21;5~\xc3\xa9");
  // Byte 13 hex is c19, CR is c13, Ctrl-F10 is x103, and C3 A9 (e acute) is 82 hex in code page
  // 437, so c130.
  EXPECT_NE(child.ReadUntil("c130 ").find("c3 c19 c13 x103 c130 "), std::string::npos);
  // A lone Escape after its pause; a sequence split by a short gap stays one key.
  child.Send("\x1b");
  EXPECT_NE(child.ReadUntil("c27 ").find("c130 c27 "), std::string::npos);
  child.Send("\x1b[");
  // The gap has to stay shorter than KeyDecoder::kEscapePause. Had the prefix timed out, x72
  // (cursor up) would not follow c27 directly.
  std::this_thread::sleep_for(5ms);
  child.Send("A");
  EXPECT_NE(child.ReadUntil("x72 ").find("c27 x72 "), std::string::npos);
  child.Send("q");
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(SameModes(child.Modes(), child.original()));
}

TEST(PosixConsole, RestoresTheTerminalOnEveryWayOut) {
  struct {
    const char* what;
    std::function<void(PtyChild&)> end;
    int exit_status;  // -1: killed by `signal`
    int signal;
  } cases[] = {
      {"exit() with the console open", [](PtyChild& c) { c.Send("x"); }, 0, 0},
      {"SIGTERM", [](PtyChild& c) { kill(c.pid(), SIGTERM); }, 0, 0},
      {"SIGHUP recorded, then the normal way out",
       [](PtyChild& c) {
         // The signal alone does not end KeyEchoChild, so the key q has to follow it.
         kill(c.pid(), SIGHUP);
         c.Send("q");
       },
       0, 0},
      {"abort", [](PtyChild& c) { c.Send("a"); }, -1, SIGABRT},
      {"SIGINT, taken as SIGTERM", [](PtyChild& c) { kill(c.pid(), SIGINT); }, 0, 0},
      {"SIGQUIT from outside", [](PtyChild& c) { kill(c.pid(), SIGQUIT); }, -1, SIGQUIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyChild child(KeyEchoChild);
    ASSERT_TRUE(child.started());
    // Once "ready" shows, the console has taken the terminal and the handlers are in place; an
    // earlier signal would test something else. The raw check after it gives the final comparison
    // its meaning, since modes that never changed would pass too.
    child.ReadUntil("ready");
    ASSERT_TRUE(IsRaw(child.Modes()));
    c.end(child);
    int status = child.Wait();
    if (c.exit_status >= 0) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    EXPECT_TRUE(SameModes(child.Modes(), child.original()));
  }
}

TEST(PosixConsole, SuspendGivesTheTerminalToAChildAndResumeTakesItBack) {
  PtyChild child(KeyEchoChild);
  ASSERT_TRUE(child.started());
  child.ReadUntil("ready");
  child.Send("s");
  child.ReadUntil("suspended");
  // No race here: Suspend sets the modes before the child writes "suspended".
  EXPECT_TRUE(SameModes(child.Modes(), child.original()));
  // Ctrl-C in the child program's time is the child's: we survive it.
  kill(child.pid(), SIGINT);
  child.Send("r\n");
  EXPECT_NE(child.ReadUntil("resumed").find("resumed"), std::string::npos);
  EXPECT_TRUE(IsRaw(child.Modes()));
  child.Send("k");
  // A recorded SIGINT would have ended the loop before k (107) was read, so this also shows that
  // none was left over from the suspended time. A terminal still echoing would put a k before
  // c107.
  EXPECT_NE(child.ReadUntil("c107 ").find("resumed c107 "), std::string::npos);
  child.Send("q");
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PosixConsole, AHangUpMakesTheConsoleGone) {
  PtyChild child(KeyEchoChild);
  ASSERT_TRUE(child.started());
  child.ReadUntil("ready");
  child.CloseMaster();
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // Status 3 means the child outlived the SIGHUP of the hangup and then found the end of input
  // through ReadKey.
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// Opens the console with `options` and answers 0 when it is none and the
// terminal's modes were left alone.
int ExpectNoConsole(const ConsoleOptions& options) {
  struct termios before;
  if (tcgetattr(0, &before) != 0) return 40;
  auto opened = OpenPosixConsole(options);
  if (opened.is_error()) return 41;
  auto& console = *opened.value();
  if (console.HasKeyboard() || console.ScreenFd() != -1 || console.InputFd() != -1) return 42;
  console.Write("nobody sees this");
  console.Flush();
  struct termios after;
  if (tcgetattr(0, &after) != 0 || !SameModes(before, after)) return 43;
  return 0;
}

TEST(PosixConsole, FallsBackToNoneWhenTheTerminalIsTheLineOrNotOurs) {
  struct {
    const char* what;
    std::function<int()> body;
  } cases[] = {
      {"stdio line",
       [] {
         ConsoleOptions options;
         // Descriptors 0 and 1 are the pty itself, the same terminal that /dev/tty opens.
         options.line_fds = {0, 1};
         return ExpectNoConsole(options);
       }},
      {"tty: line naming the terminal",
       [] {
         ConsoleOptions options;
         options.line_device = ttyname(0);
         return ExpectNoConsole(options);
       }},
      {"tty: line naming /dev/tty",
       [] {
         ConsoleOptions options;
         options.spec = "tty";
         // The device number of /dev/tty is not that of the pty, so IdentifyPath recognises this
         // name by marking it as the controlling terminal.
         options.line_device = "/dev/tty";
         return ExpectNoConsole(options);
       }},
      {"background process group",
       [] {
         pid_t pid = fork();
         if (pid == 0) {
           // Leaves the terminal's foreground group, so InForeground answers false.
           setpgid(0, 0);
           _exit(ExpectNoConsole(ConsoleOptions{}));
         }
         int status = 0;
         // A wrong choice would stop the job at tcsetattr (SIGTTOU).
         if (waitpid(pid, &status, WUNTRACED) != pid || !WIFEXITED(status)) {
           kill(pid, SIGKILL);
           return 50;
         }
         return WEXITSTATUS(status);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PtyChild child(c.body);
    ASSERT_TRUE(child.started());
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(PosixConsole, DescriptorConsoleOnASocket) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ConsoleOptions options;
  options.spec = "fd:" + std::to_string(pair[0]);
  options.charset = "cp437";
  auto opened = OpenPosixConsole(options);
  ASSERT_FALSE(opened.is_error()) << opened.error().message();
  Console& console = *opened.value();
  EXPECT_TRUE(console.HasKeyboard());
  EXPECT_EQ(console.InputFd(), pair[0]);
  console.Write("\xc9\xcd\xbb\r\n");
  console.Flush();
  char buffer[16];
  // Three box characters and CR LF make 5 bytes; as UTF-8 they would be 11.
  ASSERT_EQ(read(pair[1], buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "\xc9\xcd\xbb\r\n");  // cp437 passes unchanged
  ASSERT_EQ(write(pair[1], "\x1b[Az\x82", 5), 5);
  std::string keys;
  // The full text is 14 characters and the first two keys give 9, so 12 is reached only with the
  // third key.
  for (int i = 0; i < 50 && keys.size() < 12; ++i) {
    while (auto key = console.ReadKey()) keys += Show(*key);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(keys, "x72 c122 c130 ");
  close(pair[1]);
  EXPECT_EQ(console.ReadKey(), std::nullopt);
  EXPECT_TRUE(console.Gone());
  // Without a descriptor to poll, a wait does not keep waking for the end of file.
  EXPECT_EQ(console.InputFd(), -1);
  // A console on fd:N does not own the descriptor, so the test closes it, after the console is
  // gone.
  opened.value().reset();
  close(pair[0]);
}

TEST(PosixConsole, AScreenThatHasGoneIsNoSignal) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ConsoleOptions options;
  options.spec = "fd:" + std::to_string(pair[0]);
  auto opened = OpenPosixConsole(options);
  ASSERT_FALSE(opened.is_error()) << opened.error().message();
  close(pair[1]);
  // SIGPIPE keeps its default here: were it raised, the test would die.
  opened.value()->Write("anybody there?");
  opened.value()->Flush();
  // Write only buffers this short text; the failed write inside Flush is what sets Gone.
  EXPECT_TRUE(opened.value()->Gone());
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
  opened.value().reset();
  close(pair[0]);
}

TEST(PosixConsole, DescriptorConsoleThatIsTheLineOrNotOpen) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ConsoleOptions options;
  options.spec = "fd:" + std::to_string(pair[0]);
  // A descriptor that is also the caller's line gives the console "none", not an error.
  options.line_fds = {pair[0]};
  auto same = OpenPosixConsole(options);
  ASSERT_FALSE(same.is_error());
  EXPECT_FALSE(same.value()->HasKeyboard());
  close(pair[0]);
  close(pair[1]);
  options.line_fds.clear();
  auto closed = OpenPosixConsole(options);
  ASSERT_TRUE(closed.is_error());
  // With descriptor 5 the text reads "KORVASH_CONSOLE fd:5: fstat: Bad file descriptor". The
  // insert changes options.spec itself.
  EXPECT_EQ(closed.error().message(),
            options.spec.insert(0, "KORVASH_CONSOLE ") + ": fstat: Bad file descriptor");
}

// The console's writer thread, fed from the program while it drains to a
// socket whose far end the test reads on a thread of its own.
class WriterScreen {
 public:
  WriterScreen() {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0) return;
    ConsoleOptions options;
    options.spec = "fd:" + std::to_string(pair_[0]);
    options.charset = "cp437";  // the bytes pass unchanged
    auto opened = OpenPosixConsole(options);
    if (!opened.is_error()) console_ = std::move(opened.value());
  }
  ~WriterScreen() {
    console_.reset();
    EndOfScreen();
    if (reader_.joinable()) reader_.join();
    if (pair_[0] >= 0) close(pair_[0]);
    if (pair_[1] >= 0) close(pair_[1]);
  }

  Console* console() { return console_.get(); }
  void EndConsole() { console_.reset(); }
  // Reads the far end until end of file, after `delay`, and at most
  // `limit` bytes (then closes it: the screen goes away).
  void StartReading(std::chrono::milliseconds delay = 0ms, size_t limit = SIZE_MAX) {
    reader_ = std::thread([this, delay, limit] {
      std::this_thread::sleep_for(delay);
      char buffer[8192];
      while (received_.size() < limit) {
        ssize_t n = read(pair_[1], buffer, sizeof buffer);
        if (n <= 0) break;
        received_.append(buffer, static_cast<size_t>(n));
      }
      if (limit != SIZE_MAX) {
        close(pair_[1]);
        pair_[1] = -1;
      }
    });
  }
  // The console's end of the socket says end of file to the reader.
  void EndOfScreen() {
    if (pair_[0] >= 0) shutdown(pair_[0], SHUT_WR);
  }
  // What the reader got, once it has ended.
  const std::string& Received() {
    EndOfScreen();
    if (reader_.joinable()) reader_.join();
    return received_;
  }

 private:
  int pair_[2] = {-1, -1};
  std::unique_ptr<Console> console_;
  std::thread reader_;
  std::string received_;  // the reader's
};

// Text the screen passes as it is: letters and line ends, numbered so that
// a piece lost, doubled or out of order shows.
std::string Numbered(int from, int to) {
  std::string text;
  for (int i = from; i < to; ++i) text += "line " + std::to_string(i) + " abcdefghijklmnop\r\n";
  return text;
}

TEST(PosixConsoleWriter, OutputReachesTheScreenInOrderWhileTheWriterDrains) {
  WriterScreen screen;
  ASSERT_NE(screen.console(), nullptr);
  screen.StartReading(20ms);  // the writer meets a full socket at first
  std::string expected;
  for (int round = 0; round < 40; ++round) {
    // Pieces of every size: single bytes, lines, more than a piece at once.
    std::string text = Numbered(round * 4000, round * 4000 + 4000);
    size_t at = 0;
    for (size_t size = 1; at < text.size(); size = size * 3 % 200'000 + 1) {
      const size_t n = std::min(size, text.size() - at);
      screen.console()->Write(std::string_view(text).substr(at, n));
      at += n;
    }
    expected += text;
    if (round % 7 == 0) screen.console()->Flush();
  }
  // More than kMostBuffered passed while the reader was late: the program
  // waited for the writer and went on.
  screen.console()->Flush();
  // Everything is on the socket once Flush returns: what the writer would
  // write after this point could not reach the reader.
  const std::string& received = screen.Received();
  EXPECT_FALSE(screen.console()->Gone());
  ASSERT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST(PosixConsoleWriter, AWaitHandsTheOutputOnWithoutWaitingForTheScreen) {
  WriterScreen screen;
  ASSERT_NE(screen.console(), nullptr);
  // More than the socket holds: a write by the program would block.
  const std::string text = Numbered(0, 20'000);
  screen.StartReading(500ms);  // the screen takes nothing for a while
  const auto start = std::chrono::steady_clock::now();
  screen.console()->Write(text);
  screen.console()->BeforeWait();
  screen.console()->Write("after the wait");
  screen.console()->BeforeWait();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
  // A flush returns once it is all on the socket.
  screen.console()->Flush();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
  const std::string& received = screen.Received();
  EXPECT_FALSE(screen.console()->Gone());
  EXPECT_TRUE(received == text + "after the wait");
}

TEST(PosixConsoleWriter, TheEndOfTheConsoleWritesWhatIsQueued) {
  WriterScreen screen;
  ASSERT_NE(screen.console(), nullptr);
  screen.StartReading(50ms);
  const std::string text = Numbered(0, 60'000);  // megabytes, no Flush
  screen.console()->Write(text);
  screen.console()->Write("last");
  // The console ends with its pieces still queued for the writer.
  screen.EndConsole();
  const std::string& received = screen.Received();
  ASSERT_GE(received.size(), text.size() + 4);
  EXPECT_TRUE(received.compare(0, text.size(), text) == 0);
  // Then the default attributes at the start of a fresh line.
  EXPECT_EQ(received.substr(text.size()), "last\x1b[0m\r\n");
}

TEST(PosixConsoleWriter, AScreenThatGoesAwayWhileTheWriterWritesMakesTheConsoleGone) {
  WriterScreen screen;
  ASSERT_NE(screen.console(), nullptr);
  screen.StartReading(0ms, 300'000);  // then the screen closes
  const std::string text = Numbered(0, 1000);
  for (int i = 0; i < 400 && !screen.console()->Gone(); ++i) screen.console()->Write(text);
  screen.console()->Flush();
  EXPECT_TRUE(screen.console()->Gone());
  // Nothing more is written, and the end does not wait for the screen.
  screen.console()->Write(text);
  screen.console()->Flush();
  EXPECT_GE(screen.Received().size(), 300'000u);
}

TEST(PosixConsole, LocaleCharsetFromTheEnvironment) {
  const char* saved = std::getenv("LC_ALL");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved_value = saved != nullptr ? saved : "";
  setenv("LC_ALL", "C.UTF-8", 1);
  EXPECT_EQ(sys::EnvironmentCodeset(), "UTF-8");
  setenv("LC_ALL", "C", 1);
  EXPECT_NE(sys::EnvironmentCodeset(), "UTF-8");
  if (saved != nullptr) {
    setenv("LC_ALL", saved_value.c_str(), 1);
  } else {
    // A variable that was unset is removed again, not left behind as an empty one.
    unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace korvash
