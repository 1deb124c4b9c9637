// The local console on a POSIX terminal (or a descriptor, or nothing).
#include <fcntl.h>
#include <sys/stat.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cp437.h"
#include "platform/console/console.h"
#include "platform/console/console_select.h"
#include "platform/console/key_decoder.h"
#include "platform/console/local_screen.h"
#include "platform/console/socket_console.h"
#include "platform/posix/files.h"
#include "platform/posix/signals.h"
#include "platform/posix/terminal.h"

namespace korvash {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Output is handed to a thread of the console's own in pieces of at least
// this much, and at every wait of the program (BeforeWait) and every Flush;
// the thread writes them while the program goes on, or waits for its
// caller, or its keys.  The program waits for the thread only at Flush (a
// child is about to take the screen, the program ends) or when more than
// kMostBuffered waits to be written.  A Flush before any piece was handed
// over writes the output itself, and no thread is started for it.
constexpr size_t kOutputBuffer = 64 * 1024;
constexpr size_t kMostBuffered = 1024 * 1024;
// How long a screen that takes nothing more may hold the program up before
// the rest of the output is dropped.
constexpr auto kStalledScreen = std::chrono::seconds(5);

class PosixConsole : public Console {
 public:
  // fd -1 is the console "none".
  PosixConsole(int fd, bool owns_fd, bool own_description, ConsoleCharset charset,
               KeyDecoder::FunctionKeys function_keys = KeyDecoder::FunctionKeys::kXterm)
      : fd_(fd),
        owns_fd_(owns_fd),
        own_description_(own_description),
        charset_(charset),
        decoder_(charset, function_keys) {}

  ~PosixConsole() override {
    // The operator's shell takes the screen over as after any program:
    // default attributes, the cursor at the start of a fresh line.  Keys
    // typed for the program and not read die with it.
    if (fd_ >= 0 && !gone_ && !suspended_) output_ += screen_.Closing();
    Flush();
    StopWriter();
    if (terminal_) {
      if (!suspended_) (void)sys::TcFlushInput(fd_);
      (void)sys::TcSetAttr(fd_, original_);
      ForgetTerminal(fd_);
    }
    if (owns_fd_) sys::Close(fd_);
  }

  // Puts a terminal into the program's modes; anything else is used as it is.
  ErrorOr<void> TakeTerminal() {
    if (!sys::IsATty(fd_)) return {};
    // Whatever ends the program from now on must find the modes restored.
    TRY(InstallSignalHandlers());
    original_ = TRY(sys::TcGetAttr(fd_));
    raw_ = sys::RawKeyboardModes(original_);
    RememberTerminal(fd_, original_);
    terminal_ = true;
    auto set = sys::TcSetAttr(fd_, raw_);
    if (set.is_error()) {
      ForgetTerminal(fd_);
      terminal_ = false;
      return set;
    }
    return {};
  }

  void Write(std::string_view text) override {
    if (fd_ < 0 || gone_) return;
    if (charset_ == ConsoleCharset::kUtf8) {
      passed_.clear();
      screen_.Pass(text, passed_);
      cp437::AppendScreenUtf8(passed_, output_);
    } else {
      screen_.Pass(text, output_);
    }
    if (output_.size() >= kOutputBuffer) PassToWriter();
  }

  void WriteOwnLine(std::string_view text) override {
    if (fd_ < 0 || gone_) return;
    Write(screen_.FreshLine());
    Write(text);
    Write("\r\n");
    Flush();
  }

  void Flush() override {
    if (writer_.thread.joinable()) {
      // Everything goes through the thread once it runs, so that the
      // screen gets it in order.
      if (!output_.empty()) PassToWriter();
      std::unique_lock<std::mutex> lock(writer_.mutex);
      writer_.drained.wait(lock, [this] { return writer_.queued.empty() && !writer_.busy; });
      return;
    }
    if (output_.empty()) return;
    if (fd_ >= 0 && !gone_) WriteAll(output_);
    output_.clear();
  }

  void BeforeWait() override {
    if (!output_.empty()) PassToWriter();
  }

  std::optional<Key> ReadKey() override {
    if (keys_.empty()) Fill();
    if (keys_.empty()) return std::nullopt;
    Key key = keys_.front();
    keys_.pop_front();
    return key;
  }

  // While a child has the terminal its keys are the child's.
  int InputFd() const override { return fd_ >= 0 && !gone_ && !suspended_ ? fd_ : -1; }

  std::optional<SteadyClock::time_point> KeyDeadline() const override {
    // Keys read with others and not yet taken are there now.
    if (!keys_.empty()) return SteadyClock::time_point::min();
    if (!decoder_.Waiting()) return std::nullopt;
    return escape_deadline_;
  }

  bool Gone() const override { return gone_; }
  bool HasKeyboard() const override { return fd_ >= 0; }
  int ScreenFd() const override { return fd_; }

  void Suspend() override {
    Flush();
    if (suspended_) return;
    suspended_ = true;
    FinishPrefix();
    if (own_description_) (void)sys::SetNonBlocking(fd_, false);  // children expect blocking I/O
    if (terminal_) {
      SetTerminalRaw(fd_, false);
      (void)sys::TcSetAttr(fd_, original_);
    }
  }

  void HandOver() override {
    if (fd_ >= 0 && !gone_ && !suspended_) output_ += screen_.Closing();
    Flush();
  }

  void Resume() override {
    if (!suspended_) return;
    suspended_ = false;
    // What the child wrote is not known: the cursor may stand on a line
    // that holds text.
    screen_.CursorMoved();
    if (own_description_) (void)sys::SetNonBlocking(fd_, true);
    if (terminal_) {
      (void)sys::TcSetAttr(fd_, raw_);
      SetTerminalRaw(fd_, true);
    }
  }

 private:
  // Writes all of `text`, waiting while the screen is full, up to
  // kStalledScreen without progress; a screen that has gone (EIO, EPIPE,
  // ECONNRESET) makes the console gone.  The writer thread's, or the
  // program's while no thread runs.
  void WriteAll(const std::string& text) {
    size_t done = 0;
    auto stalled_since = SteadyClock::now();
    while (done < text.size()) {
      auto n = terminal_ ? sys::WriteToTerminal(fd_, text.data() + done, text.size() - done)
                         : sys::WriteOnceQuietly(fd_, text.data() + done, text.size() - done);
      if (!n.is_error() && n.value() > 0) {
        done += n.value();
        stalled_since = SteadyClock::now();
        continue;
      }
      int error = n.is_error() ? n.error().sys_errno() : EIO;
      if (error != EAGAIN && error != EWOULDBLOCK) {
        if (error == EIO || error == EPIPE || error == ECONNRESET) gone_ = true;
        break;  // the screen takes nothing more
      }
      auto waited = SteadyClock::now() - stalled_since;
      if (waited >= kStalledScreen) break;
      std::vector<struct pollfd> fds = {{fd_, POLLOUT, 0}};
      auto left = std::chrono::ceil<std::chrono::milliseconds>(kStalledScreen - waited);
      if (sys::Poll(fds, static_cast<int>(left.count())).is_error()) break;
    }
  }

  // Gives output_ to the writer thread (started at the first piece),
  // waiting first while more than kMostBuffered is queued.
  void PassToWriter() {
    if (fd_ < 0 || gone_) {
      output_.clear();
      return;
    }
    if (!writer_.thread.joinable()) {
      // Signals are the program's: the thread starts with all of them
      // blocked (it inherits the mask in force here).
      sigset_t all, previous;
      sigfillset(&all);
      ::pthread_sigmask(SIG_SETMASK, &all, &previous);
      writer_.thread = std::thread([this] { RunWriter(); });
      ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    {
      std::unique_lock<std::mutex> lock(writer_.mutex);
      writer_.drained.wait(lock, [this] { return writer_.queued.size() <= kMostBuffered; });
      if (writer_.queued.empty()) {
        writer_.queued.swap(output_);
      } else {
        writer_.queued += output_;
      }
    }
    output_.clear();
    writer_.has_work.notify_one();
  }

  void RunWriter() {
    std::string piece;
    std::unique_lock<std::mutex> lock(writer_.mutex);
    for (;;) {
      writer_.has_work.wait(lock, [this] { return writer_.stop || !writer_.queued.empty(); });
      if (writer_.queued.empty()) return;  // stopped, all written
      piece.clear();
      piece.swap(writer_.queued);
      writer_.busy = true;
      lock.unlock();
      writer_.drained.notify_all();  // room for the next piece
      if (!gone_) WriteAll(piece);
      lock.lock();
      writer_.busy = false;
      writer_.drained.notify_all();
    }
  }

  void StopWriter() {
    if (!writer_.thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(writer_.mutex);
      writer_.stop = true;
    }
    writer_.has_work.notify_one();
    writer_.thread.join();
  }

  // Reads what the keyboard has sent, without waiting.
  void Fill() {
    std::vector<Key> keys;
    if (decoder_.Waiting() && SteadyClock::now() >= escape_deadline_) decoder_.Timeout(keys);
    if (fd_ >= 0 && !gone_ && !suspended_) {
      std::vector<struct pollfd> fds = {{fd_, POLLIN, 0}};
      auto ready = sys::Poll(fds, 0);
      if (!ready.is_error() && ready.value() > 0) {
        char buffer[256];
        auto n = sys::Read(fd_, buffer, sizeof buffer);
        if (!n.is_error() && n.value() > 0) {
          decoder_.Feed(std::string_view(buffer, n.value()), keys);
          if (decoder_.Waiting()) escape_deadline_ = SteadyClock::now() + KeyDecoder::kEscapePause;
        } else if (n.is_error() &&
                   (n.error().sys_errno() == EAGAIN || n.error().sys_errno() == EWOULDBLOCK)) {
          // nothing after all
        } else {
          gone_ = true;  // end of file, or the terminal hung up (EIO)
        }
      }
    }
    if (gone_) decoder_.Timeout(keys);  // nothing more will complete a prefix
    keys_.insert(keys_.end(), keys.begin(), keys.end());
  }

  // A prefix that is pending now will never be completed: it is keys.
  void FinishPrefix() {
    if (!decoder_.Waiting()) return;
    std::vector<Key> keys;
    decoder_.Timeout(keys);
    keys_.insert(keys_.end(), keys.begin(), keys.end());
  }

  int fd_;
  bool owns_fd_;
  bool own_description_;  // its file flags are ours to change
  ConsoleCharset charset_;
  KeyDecoder decoder_;
  bool terminal_ = false;
  std::atomic<bool> gone_{false};  // also set by the writer thread
  bool suspended_ = false;
  struct termios original_ {};
  struct termios raw_ {};
  LocalScreen screen_;
  std::string passed_;  // the output with the screen's additions, before UTF-8
  std::string output_;  // not yet handed over
  struct Writer {
    std::mutex mutex;
    std::condition_variable has_work;  // queued, or stop
    std::condition_variable drained;   // queued taken, or a piece written
    std::string queued;                // under mutex
    bool busy = false;                 // a piece is being written; under mutex
    bool stop = false;                 // under mutex
    std::thread thread;
  } writer_;
  std::deque<Key> keys_;
  SteadyClock::time_point escape_deadline_{};
};

DeviceIdentity IdentityOf(const struct stat& st) {
  DeviceIdentity identity;
  identity.character_device = S_ISCHR(st.st_mode);
  identity.dev = st.st_dev;
  identity.ino = st.st_ino;
  identity.rdev = st.st_rdev;
  return identity;
}

// What descriptor `fd` is; a terminal by its real device, and whether it
// is the controlling terminal.
ErrorOr<DeviceIdentity> IdentifyDescriptor(int fd) {
  DeviceIdentity identity = IdentityOf(TRY(sys::Fstat(fd)));
  if (sys::IsATty(fd)) {
    if (auto device = sys::TerminalDevice(fd); !device.is_error()) identity.rdev = device.value();
    auto session = sys::TcGetSid(fd);
    identity.controlling_terminal = !session.is_error() && session.value() == sys::GetSid();
  }
  return identity;
}

// What the line's device path names, without opening it.
std::optional<DeviceIdentity> IdentifyPath(const std::string& path) {
  auto st = sys::Stat(path);
  if (st.is_error()) return std::nullopt;
  DeviceIdentity identity = IdentityOf(st.value());
  auto dev_tty = sys::Stat("/dev/tty");
  if (identity.character_device && !dev_tty.is_error() &&
      identity.rdev == dev_tty.value().st_rdev) {
    identity.controlling_terminal = true;
  }
  return identity;
}

bool InForeground(int fd) {
  auto group = sys::TcGetPgrp(fd);
  return !group.is_error() && group.value() == sys::GetPgrp();
}

}  // namespace

ErrorOr<std::unique_ptr<Console>> OpenPosixConsole(const ConsoleOptions& options) {
  ConsoleRequest request = TRY(ParseConsoleSpec(options.spec));
  ConsoleCharset charset = TRY(ParseConsoleCharset(options.charset, sys::EnvironmentCodeset()));

  ConsoleFacts facts;
  for (int fd : options.line_fds) {
    if (auto identity = IdentifyDescriptor(fd); !identity.is_error()) {
      facts.line.push_back(identity.value());
    }
  }
  if (!options.line_device.empty()) {
    if (auto identity = IdentifyPath(options.line_device)) facts.line.push_back(*identity);
  }

  int tty_fd = -1;
  if (request.kind == ConsoleRequest::Kind::kDefault ||
      request.kind == ConsoleRequest::Kind::kTty) {
    auto opened = sys::Open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (!opened.is_error()) {
      tty_fd = opened.value();
      if (auto identity = IdentifyDescriptor(tty_fd); !identity.is_error()) {
        facts.tty = identity.value();
        facts.tty->controlling_terminal = true;  // /dev/tty is by definition
        facts.tty_foreground = InForeground(tty_fd);
      }
    }
  } else if (request.kind == ConsoleRequest::Kind::kFd) {
    auto identity = IdentifyDescriptor(request.fd);
    if (identity.is_error()) {
      return Error::Message("KORVASH_CONSOLE fd:" + std::to_string(request.fd) + ": " +
                            identity.error().message());
    }
    facts.fd = identity.value();
    facts.fd_foreground = !facts.fd.controlling_terminal || InForeground(request.fd);
  }

  const KeyDecoder::FunctionKeys function_keys = KeyDecoder::FunctionKeysOfTerm(options.term);
  std::unique_ptr<PosixConsole> console;
  switch (ChooseConsole(request, facts)) {
    case ConsoleKind::kTty:
      console = std::make_unique<PosixConsole>(tty_fd, true, true, charset, function_keys);
      if (console->TakeTerminal().is_error()) {
        // A terminal whose modes cannot be set cannot give keys: none.
        console.reset();  // closes tty_fd
        console = std::make_unique<PosixConsole>(-1, false, false, charset);
      }
      break;
    case ConsoleKind::kFd: {
      console = std::make_unique<PosixConsole>(request.fd, false, false, charset, function_keys);
      auto taken = console->TakeTerminal();
      if (taken.is_error()) {
        return Error::Message("KORVASH_CONSOLE fd:" + std::to_string(request.fd) + ": " +
                              taken.error().message());
      }
      break;
    }
    case ConsoleKind::kNone:
      sys::Close(tty_fd);
      console = std::make_unique<PosixConsole>(-1, false, false, charset);
      break;
    case ConsoleKind::kSocket:
      return OpenSocketConsole({request.path, options.node, charset, options.child_limits});
  }
  return std::unique_ptr<Console>(std::move(console));
}

}  // namespace korvash
