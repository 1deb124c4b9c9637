#include "platform/posix/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/posix/files.h"
#include "platform/posix/processes.h"

namespace korvash {
namespace {

// The recorded signals, in the order TakePendingSignal() reports them.
constexpr int kRecorded[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM};
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kInterrupts[] = {SIGQUIT};

volatile sig_atomic_t g_pending[4] = {0, 0, 0, 0};
// Set after any of g_pending: the carrier check's one test when none came.
volatile sig_atomic_t g_any_pending = 0;
int g_wake_read = -1;
int g_wake_write = -1;
bool g_installed = false;

// What was installed before us for the fatal signals (a sanitizer's
// handler, or the default), called after the terminals are restored.
struct sigaction g_previous[NSIG];

// A descriptor whose state is put back on every way out: a terminal's
// modes, status flags the program changed (O_NONBLOCK on a descriptor shared
// with the parent), or both.  A handler reads the slots at any moment: a
// slot is written only while `used` is 0.
struct DescriptorSlot {
  volatile sig_atomic_t used = 0;
  volatile sig_atomic_t has_modes = 0;
  volatile sig_atomic_t raw = 0;
  volatile sig_atomic_t has_flags = 0;
  int fd = -1;
  struct termios original;
  int flags = 0;
};
DescriptorSlot g_descriptors[8];
bool g_atexit_registered = false;

// The served socket's path, for the ways out that run no destructor.
char g_socket_path[128];
volatile sig_atomic_t g_socket_path_used = 0;
bool g_socket_atexit_registered = false;

void RemoveSocketPath() {
  if (g_socket_path_used) {
    ::unlink(g_socket_path);
    g_socket_path_used = 0;
  }
}

void SetModes(int fd, const struct termios& modes) {
  // tcsetattr is async-signal-safe; EINTR is retried.
  while (::tcsetattr(fd, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

bool ChildHasATerminal() {
  for (DescriptorSlot& slot : g_descriptors) {
    if (slot.used && slot.has_modes && !slot.raw) return true;
  }
  return false;
}

void OnRecorded(int signal_number) {
  // Ctrl-C in a child program's time is the child's.
  if (signal_number == SIGINT && ChildHasATerminal()) return;
  int saved_errno = errno;
  for (size_t i = 0; i < sizeof kRecorded / sizeof kRecorded[0]; ++i) {
    if (kRecorded[i] == signal_number) g_pending[i] = 1;
  }
  g_any_pending = 1;
  if (g_wake_write >= 0) {
    char byte = static_cast<char>(signal_number);
    ssize_t ignored = ::write(g_wake_write, &byte, 1);  // a full pipe wakes anyway
    (void)ignored;
  }
  errno = saved_errno;
}

void OnFatal(int signal_number, siginfo_t* info, void*) {
  RestoreDescriptors();
  RemoveSocketPath();
  ::sigaction(signal_number, &g_previous[signal_number], nullptr);
  // A fault raised by the processor happens again when the handler returns,
  // now reaching the previous handler; anything else is raised again.
  bool fault = info != nullptr && info->si_code > 0 && signal_number != SIGABRT;
  if (!fault) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal_number);
  }
}

void OnInterrupt(int signal_number, siginfo_t* info, void* context) {
  if (ChildHasATerminal()) return;  // the child's keys, not ours
  OnFatal(signal_number, info, context);
}

struct sigaction Install(void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return action;
}

ErrorOr<void> InstallChained(int signal_number, void (*handler)(int, siginfo_t*, void*)) {
  struct sigaction action = {};
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  return sys::SigAction(signal_number, action, &g_previous[signal_number]);
}

DescriptorSlot* FindDescriptor(int fd) {
  for (DescriptorSlot& slot : g_descriptors) {
    if (slot.used && slot.fd == fd) return &slot;
  }
  return nullptr;
}

// The slot of `fd`, a free one made its own when it has none yet (nullptr
// when every slot is taken, more descriptors than the program ever changes).
DescriptorSlot* SlotFor(int fd) {
  if (!g_atexit_registered) {
    std::atexit(RestoreDescriptors);
    g_atexit_registered = true;
  }
  if (DescriptorSlot* slot = FindDescriptor(fd)) return slot;
  for (DescriptorSlot& slot : g_descriptors) {
    if (!slot.used) {
      slot.has_modes = 0;
      slot.has_flags = 0;
      slot.fd = fd;
      slot.used = 1;
      return &slot;
    }
  }
  return nullptr;
}

void FreeIfEmpty(DescriptorSlot& slot) {
  if (!slot.has_modes && !slot.has_flags) slot.used = 0;
}

}  // namespace

ErrorOr<void> InstallSignalHandlers() {
  if (g_installed) return {};
  auto pipe = TRY(sys::NonBlockingPipe());
  g_wake_read = pipe[0];
  g_wake_write = pipe[1];
  for (int s : kRecorded) {
    struct sigaction previous = {};
    TRY(sys::SigAction(s, Install(OnRecorded), &previous));
    // Started with SIGINT ignored (a background job): it stays so.
    if (s == SIGINT && previous.sa_handler == SIG_IGN) TRY(sys::SigAction(s, previous));
  }
  for (int s : kFatal) TRY(InstallChained(s, OnFatal));
  for (int s : kInterrupts) {
    TRY(InstallChained(s, OnInterrupt));
    // Started with the interrupts ignored (a background job): they stay so.
    if (g_previous[s].sa_handler == SIG_IGN) TRY(sys::SigAction(s, g_previous[s]));
  }
  g_installed = true;
  return {};
}

std::optional<int> TakePendingSignal() {
  // Called at every carrier check: with nothing pending it makes no system
  // call (the waiter drains the wake-up pipe when a signal wakes it).
  if (!g_any_pending) return std::nullopt;
  // Cleared before the look: a signal during it sets it again.
  g_any_pending = 0;
  for (size_t i = 0; i < sizeof kRecorded / sizeof kRecorded[0]; ++i) {
    if (g_pending[i]) {
      g_any_pending = 1;  // others may wait too
      DrainSignalWakeFd();
      g_pending[i] = 0;
      return kRecorded[i];
    }
  }
  return std::nullopt;
}

bool EndingSignalPending() {
  for (size_t i = 0; i < sizeof kRecorded / sizeof kRecorded[0]; ++i) {
    if (g_pending[i] && kRecorded[i] != SIGPIPE) return true;
  }
  return false;
}

int SignalWakeFd() {
  return g_wake_read;
}

bool SignalPending() {
  for (volatile sig_atomic_t& pending : g_pending) {
    if (pending) return true;
  }
  return false;
}

void DrainSignalWakeFd() {
  if (g_wake_read < 0) return;
  char buffer[64];
  while (::read(g_wake_read, buffer, sizeof buffer) > 0) {
  }
}

ErrorOr<int> OpenSignalFd(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return Error::FromErrno(errno, "sigprocmask");
  const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "signalfd");
  return fd;
}

void DrainSignalFd(int fd) {
  struct signalfd_siginfo info[8];
  while (::read(fd, info, sizeof info) > 0) {
  }
}

void RememberTerminal(int fd, const struct termios& original) {
  DescriptorSlot* slot = SlotFor(fd);
  if (slot == nullptr) return;
  slot->has_modes = 0;  // a handler must not see half-written modes
  slot->original = original;
  slot->raw = 1;
  slot->has_modes = 1;
}

void SetTerminalRaw(int fd, bool raw) {
  if (DescriptorSlot* slot = FindDescriptor(fd)) slot->raw = raw ? 1 : 0;
}

void ForgetTerminal(int fd) {
  if (DescriptorSlot* slot = FindDescriptor(fd)) {
    slot->has_modes = 0;
    FreeIfEmpty(*slot);
  }
}

void RememberStatusFlags(int fd, int flags) {
  DescriptorSlot* slot = SlotFor(fd);
  if (slot == nullptr) return;
  slot->has_flags = 0;
  slot->flags = flags;
  slot->has_flags = 1;
}

void ForgetStatusFlags(int fd) {
  if (DescriptorSlot* slot = FindDescriptor(fd)) {
    slot->has_flags = 0;
    FreeIfEmpty(*slot);
  }
}

void RestoreDescriptors() {
  for (DescriptorSlot& slot : g_descriptors) {
    if (!slot.used) continue;
    if (slot.has_modes) SetModes(slot.fd, slot.original);
    // fcntl is async-signal-safe as well.
    if (slot.has_flags) (void)::fcntl(slot.fd, F_SETFL, slot.flags);
  }
}

void RememberSocketPath(const std::string& path) {
  if (!g_socket_atexit_registered) {
    std::atexit(RemoveSocketPath);
    g_socket_atexit_registered = true;
  }
  g_socket_path_used = 0;
  if (path.size() >= sizeof g_socket_path) return;
  std::memcpy(g_socket_path, path.c_str(), path.size() + 1);
  g_socket_path_used = 1;
}

void ForgetSocketPath() {
  g_socket_path_used = 0;
}

}  // namespace korvash
