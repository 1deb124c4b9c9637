#include "platform/posix/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "harness/run_in_child.h"

#include <chrono>
#include <functional>
#include <thread>

#include "fakes/console_fake.h"
#include "platform/clock/waiter.h"

namespace korvash {
namespace {

using namespace std::chrono_literals;

using testing::RunInChild;

bool Readable(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(Signals, TermIntHupAndPipeAreRecordedAndWakeThePipe) {
  RunInChild([] {
    EXPECT_EQ(SignalWakeFd(), -1);
    ASSERT_FALSE(InstallSignalHandlers().is_error());
    ASSERT_FALSE(InstallSignalHandlers().is_error());  // a second time does nothing
    EXPECT_EQ(TakePendingSignal(), std::nullopt);
    EXPECT_FALSE(EndingSignalPending());
    raise(SIGTERM);
    raise(SIGHUP);
    raise(SIGINT);
    EXPECT_TRUE(Readable(SignalWakeFd()));
    EXPECT_TRUE(EndingSignalPending());
    // A write to a pipe nobody reads: EPIPE, and the signal is only noted.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    EXPECT_EQ(write(ends[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    EXPECT_EQ(TakePendingSignal(), SIGHUP);
    EXPECT_FALSE(Readable(SignalWakeFd()));
    EXPECT_EQ(TakePendingSignal(), SIGINT);
    EXPECT_EQ(TakePendingSignal(), SIGPIPE);
    EXPECT_EQ(TakePendingSignal(), SIGTERM);
    EXPECT_EQ(TakePendingSignal(), std::nullopt);
    // A broken pipe alone is no request to end the session.
    EXPECT_EQ(write(ends[1], "x", 1), -1);
    EXPECT_FALSE(EndingSignalPending());
    EXPECT_EQ(TakePendingSignal(), SIGPIPE);
  });
}

TEST(Signals, ASignalWakesABlockedWaitOnce) {
  RunInChild([] {
    ASSERT_FALSE(InstallSignalHandlers().is_error());
    FakeConsole console;
    auto waiter = MakePosixWaiter(console);
    std::thread sender([] {
      std::this_thread::sleep_for(30ms);
      kill(getpid(), SIGTERM);
    });
    auto start = std::chrono::steady_clock::now();
    waiter->WaitUntil(start + 10s);
    auto woke = std::chrono::steady_clock::now();
    sender.join();
    EXPECT_LT(woke - start, 5s);
    // Not yet taken, the signal does not end the next wait again.
    waiter->WaitUntil(woke + 60ms);
    EXPECT_GE(std::chrono::steady_clock::now() - woke, 60ms);
    EXPECT_EQ(TakePendingSignal(), SIGTERM);
    // A sleep ignores input but not a new signal.
    std::thread second([] {
      std::this_thread::sleep_for(30ms);
      kill(getpid(), SIGHUP);
    });
    start = std::chrono::steady_clock::now();
    waiter->SleepUntil(start + 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    second.join();
    EXPECT_EQ(TakePendingSignal(), SIGHUP);
  });
}

// A descriptor shared with the parent (a pipe's end, a terminal) gets back
// what the program changed however the program ends; what the program put
// back itself and forgot is left as it is.  Flags and modes of one
// descriptor share its slot without disturbing each other.
TEST(Signals, RememberedFlagsAndModesComeBackOnEveryWayOut) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios original;
  ASSERT_EQ(tcgetattr(slave, &original), 0);
  struct {
    const char* what;
    bool forget_flags;
    bool forget_modes;
    bool abort;  // else exit()
  } cases[] = {
      {"exit()", false, false, false},
      {"abort", false, false, true},
      {"the flags forgotten, the modes kept", true, false, false},
      {"the modes forgotten, the flags kept, abort", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int flags = fcntl(slave, F_GETFL);
    ASSERT_FALSE(flags & O_NONBLOCK);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (InstallSignalHandlers().is_error()) _exit(90);
      struct termios raw = original;
      cfmakeraw(&raw);
      RememberStatusFlags(slave, flags);
      RememberTerminal(slave, original);
      if (fcntl(slave, F_SETFL, flags | O_NONBLOCK) != 0) _exit(91);
      if (tcsetattr(slave, TCSANOW, &raw) != 0) _exit(92);
      if (c.forget_flags) ForgetStatusFlags(slave);
      if (c.forget_modes) ForgetTerminal(slave);
      if (c.abort) abort();
      exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.abort) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ((fcntl(slave, F_GETFL) & O_NONBLOCK) != 0, c.forget_flags);
    struct termios now;
    ASSERT_EQ(tcgetattr(slave, &now), 0);
    EXPECT_EQ((now.c_lflag & ICANON) == 0, c.forget_modes);
    // Put back by hand for the next case.
    fcntl(slave, F_SETFL, flags);
    tcsetattr(slave, TCSANOW, &original);
  }
  close(master);
  close(slave);
}

TEST(Signals, InterruptsIgnoredAtStartStayIgnored) {
  RunInChild([] {
    signal(SIGINT, SIG_IGN);
    ASSERT_FALSE(InstallSignalHandlers().is_error());
    raise(SIGINT);  // would end the child if it were caught as fatal
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  });
}

}  // namespace
}  // namespace korvash
