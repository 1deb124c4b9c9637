#include "platform/console/socket_console.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "platform/console/attach_wire.h"
#include "platform/console/key_decoder.h"
#include "platform/console/local_screen.h"
#include "platform/console/screen_model.h"
#include "platform/posix/files.h"
#include "platform/posix/local_sockets.h"
#include "platform/posix/processes.h"
#include "platform/posix/signals.h"
#include "platform/posix/sockets.h"
#include "platform/posix/time.h"

namespace korvash {
namespace {

using SteadyClock = std::chrono::steady_clock;

// What one watcher may have waiting before it is dropped from the stream.
constexpr size_t kWatcherBuffer = 256 * 1024;
// Output gathered before it goes through the screen, when nobody watches.
constexpr size_t kPendingOutput = 64 * 1024;
// Connections served at once (attached or saying hello); more are refused.
constexpr size_t kMostWatchers = 128;
// Keys of the keyboard's holder waiting to be read: beyond, the holder's
// socket is not read until the program has caught up (as a terminal's
// keyboard buffer holds the typist up).
constexpr size_t kMostQueuedKeys = 4096;
constexpr size_t kMostShellInput = 64 * 1024;
// What one watcher's socket is read for in one turn.
constexpr size_t kReadPiece = 16 * 1024;
constexpr size_t kMostReadInATurn = 64 * 1024;
// How long the end of the session waits for the watchers to take their bye.
constexpr int kByeWaitMs = 1000;
constexpr uint64_t kListenerKey = 0;
constexpr uint64_t kShellKey = ~uint64_t{0};
constexpr uint64_t kHelloTimerKey = ~uint64_t{0} - 1;
constexpr int kBacklog = 64;

std::string Errno(const Error& error) {
  return error.message();
}

struct Watcher {
  uint64_t id = 0;
  int fd = -1;
  sys::PeerCredentials peer;
  std::string name;
  attach::FrameDecoder decoder{"HKT"};
  bool hello = false;
  SteadyClock::time_point hello_by{};  // closed if it has not said hello by then
  bool watch_only = false;
  std::string out;  // out[sent..] waits to go out
  size_t sent = 0;
  bool behind = true;    // no screen frames until it has had a repaint
  bool closing = false;  // the rest of `out`, then close
  bool closed = false;
  uint32_t events = 0;  // what the event set watches for it

  size_t Waiting() const { return out.size() - sent; }
  std::string Who() const { return name + " (pid " + std::to_string(peer.pid) + ")"; }
};

class SocketConsole : public Console {
 public:
  SocketConsole(const SocketConsoleOptions& options, std::string path, int listener, int events,
                int hello_timer, struct stat created)
      : options_(options),
        path_(std::move(path)),
        listener_(listener),
        events_(events),
        hello_timer_(hello_timer),
        created_(created),
        decoder_(ConsoleCharset::kCp437) {
    raw_.reserve(kPendingOutput);
  }

  ~SocketConsole() override {
    // The screen ends as a terminal console's does; then every watcher is
    // told, for as long as it takes them to read it or a second at most.
    Settle();
    raw_ += local_.Closing();
    Settle();
    for (auto& watcher : watchers_) {
      if (watcher->closed || watcher->closing) continue;
      if (watcher->hello) attach::AppendFrame(watcher->out, attach::kBye, "session ended");
      watcher->closing = true;
    }
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kByeWaitMs);
    for (;;) {
      std::vector<struct pollfd> fds;
      for (auto& watcher : watchers_) {
        if (watcher->closed) continue;
        Send(*watcher);
        if (!watcher->closed && watcher->Waiting() > 0) fds.push_back({watcher->fd, POLLOUT, 0});
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (fds.empty() || left.count() <= 0) break;
      if (sys::Poll(fds, static_cast<int>(left.count())).is_error()) break;
    }
    for (auto& watcher : watchers_) {
      if (!watcher->closed) Close(*watcher, "the session ended");
    }
    RemoveSocket();
    sys::Close(listener_);
    sys::Close(hello_timer_);
    sys::Close(events_);
  }

  // --- output ---

  void Write(std::string_view text) override {
    raw_.append(text);
    if (raw_.size() >= kPendingOutput) Settle();
  }

  void WriteOwnLine(std::string_view text) override {
    Settle();
    Write(local_.FreshLine());
    Write(text);
    Write("\r\n");
    Flush();
  }

  void Flush() override {
    if (attached_ == 0 && waiting_ == 0) return;  // nobody to send to: the screen can wait
    Settle();
    for (auto& watcher : watchers_) {
      if (!watcher->closed && (watcher->Waiting() > 0 || (watcher->hello && watcher->behind)))
        Send(*watcher);
    }
    Sweep();
    SendShellInput();
  }

  // --- keys ---

  std::optional<Key> ReadKey() override {
    if (keys_.empty()) {
      Serve();
      std::vector<Key> keys;
      if (decoder_.Waiting() && SteadyClock::now() >= escape_deadline_) decoder_.Timeout(keys);
      keys_.insert(keys_.end(), keys.begin(), keys.end());
    }
    if (keys_.empty()) return std::nullopt;
    Key key = keys_.front();
    keys_.pop_front();
    if (keys_.size() + 1 == kMostQueuedKeys) WatchEvents();  // the holder may type again
    return key;
  }

  int InputFd() const override { return events_; }

  std::optional<SteadyClock::time_point> KeyDeadline() const override {
    // Keys read with others and not yet taken are there now.
    if (!keys_.empty()) return SteadyClock::time_point::min();
    if (!decoder_.Waiting()) return std::nullopt;
    return escape_deadline_;
  }

  bool Gone() const override { return false; }
  bool HasKeyboard() const override { return holder_ != 0; }
  bool KeyboardMayCome() const override { return true; }
  // Child programs' output has no terminal to go to: it is discarded, as
  // with the console none.
  int ScreenFd() const override { return -1; }
  void Suspend() override { Flush(); }
  void Resume() override {}
  void HandOver() override {
    Settle();
    raw_ += local_.Closing();
    Flush();
  }

  // --- serving the socket ---

  void Serve() override {
    auto ready = sys::ReadyEvents(events_, 64, 0);
    if (ready.is_error()) return;
    for (const sys::ReadyEvent& event : ready.value()) {
      if (event.key == kListenerKey) {
        Accept();
      } else if (event.key == kHelloTimerKey) {
        if (sys::TakeDeadlineTimer(hello_timer_)) CloseSilent();
      } else if (event.key == kShellKey) {
        ReadShell();
      } else if (Watcher* watcher = Find(event.key)) {
        if (event.events & (EPOLLIN | EPOLLHUP | EPOLLERR)) Receive(*watcher);
        if (!watcher->closed && (event.events & EPOLLOUT)) Send(*watcher);
      }
    }
    Sweep();
  }

  // --- the operator's shell ---

  bool RunsShellItself() const override { return true; }

  ErrorOr<int> RunShell(const std::string& program) override {
    sys::PseudoTerminal terminal =
        TRY(sys::OpenPseudoTerminal(ScreenModel::kRows, ScreenModel::kColumns));
    auto pid =
        sys::SpawnOnTerminalDevice(program, {program}, terminal.slave_path, &options_.child_limits);
    if (pid.is_error()) {
      sys::Close(terminal.master);
      return pid.release_error();
    }
    shell_fd_ = terminal.master;
    (void)sys::AddToEventSet(events_, shell_fd_, EPOLLIN, kShellKey);
    FinishPrefix();
    auto end_fd = sys::OpenChildEndFd(pid.value());
    for (;;) {
      Flush();
      std::vector<struct pollfd> fds = {{events_, POLLIN, 0}};
      if (!end_fd.is_error()) fds.push_back({end_fd.value(), POLLIN, 0});
      if (int signal_fd = SignalWakeFd(); signal_fd >= 0) fds.push_back({signal_fd, POLLIN, 0});
      if (!shell_input_.empty()) fds.push_back({shell_fd_, POLLOUT, 0});
      // Without a descriptor for the child's end, it is looked for now and then.
      auto polled = sys::Poll(fds, end_fd.is_error() ? 100 : -1);
      if (polled.is_error()) break;
      for (const struct pollfd& fd : fds) {
        if (fd.fd == SignalWakeFd() && fd.revents != 0) DrainSignalWakeFd();
      }
      Serve();
      if (end_fd.is_error()) {
        auto status = sys::TryWaitForChild(pid.value());
        if (status.is_error() || status.value()) {
          shell_status_ = status.is_error() ? std::nullopt : status.value();
          break;
        }
      } else if (fds[1].revents != 0) {
        break;
      }
    }
    // What the shell wrote last, then the program's screen again: its
    // attributes and a visible cursor.
    ReadShell();
    (void)sys::RemoveFromEventSet(events_, shell_fd_);
    sys::Close(shell_fd_);
    shell_fd_ = -1;
    shell_input_.clear();
    Settle();
    local_.CursorMoved();  // what the shell wrote is not known to the screen
    Write("\x1b[0m\x1b[?25h");
    if (!end_fd.is_error()) sys::Close(end_fd.value());
    int status = 0;
    if (shell_status_) {
      status = *shell_status_;
      shell_status_.reset();
    } else {
      status = TRY(sys::WaitForChild(pid.value()));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
  }

 private:
  // The output so far through the screen's additions, into the model and
  // to every watcher that is up to date.
  void Settle() {
    if (raw_.empty()) return;
    const size_t open = local_.OpenSequenceLength(raw_);
    // The screen frame is made once, its header in front of the bytes, and
    // goes from here to every watcher that has nothing waiting.
    passed_.assign(attach::kHeaderSize, '\0');
    local_.Pass(raw_, passed_);
    raw_.clear();
    const std::string_view screen = std::string_view(passed_).substr(attach::kHeaderSize);
    model_.Take(screen);
    if (attached_ == 0) return;
    attach::PutHeader(passed_.data(), attach::kScreen, screen.size());
    const std::string_view frame = passed_;
    for (auto& watcher : watchers_) {
      if (watcher->closed || watcher->closing || !watcher->hello || watcher->behind) continue;
      if (watcher->Waiting() == 0) {
        auto sent = sys::SendNow(watcher->fd, frame.data(), frame.size());
        if (sent.is_error()) {
          Close(*watcher, "hung up");
          continue;
        }
        const size_t taken = sent.value().value_or(0);
        if (taken < frame.size()) {
          watcher->out.assign(frame.substr(taken));
          watcher->sent = 0;
          WatchEvents(*watcher);
        }
        continue;
      }
      if (watcher->Waiting() + frame.size() <= kWatcherBuffer) {
        watcher->out.append(frame);
        continue;
      }
      // Fallen behind: dropped from the stream after the end of the
      // sequence that is open, until it has read what it has.
      if (open > 0) attach::AppendFrame(watcher->out, attach::kScreen, screen.substr(0, open));
      watcher->behind = true;
    }
  }

  // Sends what waits; a watcher that has caught up while behind gets the
  // screen afresh, at the end of a sequence.
  void Send(Watcher& watcher) {
    for (;;) {
      while (watcher.Waiting() > 0) {
        auto sent = sys::SendNow(watcher.fd, watcher.out.data() + watcher.sent, watcher.Waiting());
        if (sent.is_error()) {
          Close(watcher, "hung up");
          return;
        }
        if (!sent.value() || sent.value().value() == 0) break;
        watcher.sent += sent.value().value();
      }
      if (watcher.Waiting() == 0) {
        watcher.out.clear();
        watcher.sent = 0;
      } else if (watcher.sent > watcher.out.size() / 2) {
        watcher.out.erase(0, watcher.sent);
        watcher.sent = 0;
      }
      if (watcher.Waiting() > 0 || watcher.closing || !watcher.hello || !watcher.behind) break;
      Settle();
      if (local_.InSequence()) break;  // at the sequence's end, at a later flush
      attach::AppendFrame(watcher.out, attach::kRepaint, model_.Repaint());
      watcher.behind = false;
    }
    if (watcher.closing && watcher.Waiting() == 0) {
      Close(watcher, "");
      return;
    }
    WatchEvents(watcher);
  }

  void Receive(Watcher& watcher) {
    char buffer[kReadPiece];
    std::vector<attach::Frame> frames;
    size_t read = 0;
    while (read < kMostReadInATurn && !watcher.closed) {
      auto n = sys::RecvNow(watcher.fd, buffer, sizeof buffer);
      if (n.is_error()) {
        Close(watcher, "hung up");
        return;
      }
      if (!n.value()) break;
      if (n.value().value() == 0) {
        Close(watcher, watcher.Waiting() > 0 && watcher.closing ? "" : "detached");
        return;
      }
      read += n.value().value();
      frames.clear();
      const bool sound = watcher.decoder.Feed(std::string_view(buffer, n.value().value()), frames);
      for (attach::Frame& frame : frames) {
        Take(watcher, frame);
        if (watcher.closed) return;
      }
      if (!sound) {
        Close(watcher, "sent what is not the attach protocol");
        return;
      }
      // The holder's keys wait for the program beyond a bound.
      if (watcher.id == holder_ && Backlogged()) break;
    }
    WatchEvents(watcher);
  }

  void Take(Watcher& watcher, attach::Frame& frame) {
    if (!watcher.hello) {
      std::optional<char> mode =
          frame.type == attach::kHello ? attach::HelloMode(frame.payload) : std::nullopt;
      if (!mode) {
        Close(watcher, "sent what is not the attach protocol");
        return;
      }
      watcher.hello = true;
      ArmHelloTimer();
      watcher.watch_only = *mode == attach::kWatch;
      --waiting_;
      ++attached_;
      Log(watcher.Who() + " attached" + (watcher.watch_only ? " to watch" : ""));
      Inform(watcher);
      if (!watcher.watch_only && holder_ == 0) GiveKeyboard(watcher);
      Send(watcher);  // the repaint
      return;
    }
    switch (frame.type) {
      case attach::kKeys:
        if (watcher.id != holder_) return;  // only the holder types
        if (shell_fd_ >= 0) {
          ToShell(frame.payload);
        } else {
          std::vector<Key> keys;
          decoder_.Feed(frame.payload, keys);
          if (decoder_.Waiting()) escape_deadline_ = SteadyClock::now() + KeyDecoder::kEscapePause;
          keys_.insert(keys_.end(), keys.begin(), keys.end());
        }
        return;
      case attach::kTake:
        if (!watcher.watch_only && watcher.id != holder_) GiveKeyboard(watcher);
        return;
      default:
        return;  // a second hello: nothing new
    }
  }

  void Accept() {
    for (;;) {
      auto accepted = sys::AcceptLocalNow(listener_);
      if (accepted.is_error() || !accepted.value()) return;
      const int fd = *accepted.value();
      auto peer = sys::PeerCredentialsOf(fd);
      if (peer.is_error()) {
        Log("attach refused: " + Errno(peer.error()));
        sys::Close(fd);
        continue;
      }
      const uid_t uid = peer.value().uid;
      const std::string who =
          sys::UserName(uid) + " (pid " + std::to_string(peer.value().pid) + ")";
      if (uid != sys::EffectiveUserId() && uid != 0) {
        Refuse(fd, attach::RefusalLine(options_.node, uid));
        Log("attach refused to " + who + ": user id " + std::to_string(uid) +
            " is not the node's user");
        continue;
      }
      if (watchers_.size() >= kMostWatchers) {
        Refuse(fd, "korvash: node " + std::to_string(options_.node) +
                       ": attach refused: too many operators attached\r\n");
        Log("attach refused to " + who + ": " + std::to_string(kMostWatchers) +
            " operators are attached or attaching");
        continue;
      }
      auto watcher = std::make_unique<Watcher>();
      watcher->id = next_id_++;
      watcher->fd = fd;
      watcher->peer = peer.value();
      watcher->name = sys::UserName(uid);
      watcher->out = attach::GreetingLine(options_.node);
      if (sys::AddToEventSet(events_, fd, EPOLLIN, watcher->id).is_error()) {
        sys::Close(fd);
        continue;
      }
      watcher->events = EPOLLIN;
      watcher->hello_by = SteadyClock::now() + options_.hello_wait;
      ++waiting_;
      watchers_.push_back(std::move(watcher));
      ArmHelloTimer();
      Send(*watchers_.back());
    }
  }

  // The timer is set for the first connection that is still to say hello.
  void ArmHelloTimer() {
    std::optional<SteadyClock::time_point> first;
    for (auto& watcher : watchers_) {
      if (watcher->closed || watcher->hello) continue;
      if (!first || watcher->hello_by < *first) first = watcher->hello_by;
    }
    if (first == hello_timer_at_) return;
    (void)sys::SetDeadlineTimer(hello_timer_, first);
    hello_timer_at_ = first;
  }

  // Closes the connections whose time to say hello is over.
  void CloseSilent() {
    const auto now = SteadyClock::now();
    hello_timer_at_.reset();
    for (auto& watcher : watchers_) {
      if (watcher->closed || watcher->hello || watcher->hello_by > now) continue;
      const auto wait = options_.hello_wait.count();
      Close(*watcher, "no hello within " + (wait % 1000 == 0 ? std::to_string(wait / 1000) + " s"
                                                             : std::to_string(wait) + " ms"));
    }
    ArmHelloTimer();
  }

  // One line, as far as the socket takes it at once, and the connection closed.
  static void Refuse(int fd, const std::string& line) {
    (void)sys::SendNow(fd, line.data(), line.size());
    sys::Close(fd);
  }

  void GiveKeyboard(Watcher& watcher) {
    const Watcher* before = Find(holder_);
    FinishPrefix();
    holder_ = watcher.id;
    Log(watcher.Who() +
        (before ? " took the keyboard from " + before->Who() : std::string(" holds the keyboard")));
    InformAll();
  }

  void Close(Watcher& watcher, const std::string& why) {
    if (watcher.closed) return;
    watcher.closed = true;
    sys::RemoveFromEventSet(events_, watcher.fd);
    sys::Close(watcher.fd);
    if (watcher.hello) {
      --attached_;
      Log(watcher.Who() + " detached" + (why.empty() || why == "detached" ? "" : ": " + why));
    } else {
      --waiting_;
      if (!why.empty() && why != "detached")
        Log("a connection from " + watcher.Who() + " was closed: " + why);
    }
    if (watcher.id == holder_) {
      FinishPrefix();
      holder_ = 0;
      Log("nobody holds the keyboard");
      InformAll();
    }
  }

  // Forgets the watchers closed in the turn.
  void Sweep() {
    std::erase_if(watchers_, [](const std::unique_ptr<Watcher>& w) { return w->closed; });
  }

  Watcher* Find(uint64_t id) {
    if (id == 0) return nullptr;
    for (auto& watcher : watchers_) {
      if (watcher->id == id && !watcher->closed) return watcher.get();
    }
    return nullptr;
  }

  void Inform(Watcher& watcher) {
    std::string text = "node " + std::to_string(options_.node) + ": ";
    if (holder_ == 0) {
      text += "nobody holds the keyboard";
    } else if (holder_ == watcher.id) {
      text += "you hold the keyboard";
    } else if (const Watcher* holder = Find(holder_)) {
      text += "keyboard held by " + holder->Who();
    }
    attach::AppendFrame(watcher.out, attach::kInfo, text);
  }

  void InformAll() {
    for (auto& watcher : watchers_) {
      if (watcher->closed || watcher->closing || !watcher->hello) continue;
      Inform(*watcher);
      Send(*watcher);
    }
  }

  bool Backlogged() const {
    return keys_.size() >= kMostQueuedKeys || shell_input_.size() >= kMostShellInput;
  }

  // The event set follows what each watcher needs: its input unless it is
  // the holder with a backlog, and the socket's room while output waits.
  void WatchEvents(Watcher& watcher) {
    if (watcher.closed) return;
    uint32_t wanted = 0;
    if (!(watcher.id == holder_ && Backlogged())) wanted |= EPOLLIN;
    if (watcher.Waiting() > 0) wanted |= EPOLLOUT;
    if (wanted == watcher.events) return;
    if (sys::ChangeInEventSet(events_, watcher.fd, wanted, watcher.id).is_error()) {
      Close(watcher, "cannot be watched");
      return;
    }
    watcher.events = wanted;
  }
  void WatchEvents() {
    if (Watcher* holder = Find(holder_)) WatchEvents(*holder);
  }

  // A prefix of the holder's that is pending now will not be completed by
  // the next holder: it is keys.
  void FinishPrefix() {
    if (!decoder_.Waiting()) return;
    std::vector<Key> keys;
    decoder_.Timeout(keys);
    keys_.insert(keys_.end(), keys.begin(), keys.end());
  }

  // The shell's output, in the console's code page.
  void ReadShell() {
    if (shell_fd_ < 0) return;
    char buffer[4096];
    for (int turn = 0; turn < 16; ++turn) {
      auto n = sys::ReadNow(shell_fd_, buffer, sizeof buffer);
      if (n.is_error() || !n.value() || n.value().value() == 0) {
        // EIO: every program on the terminal has closed it.
        if (n.is_error()) (void)sys::RemoveFromEventSet(events_, shell_fd_);
        return;
      }
      std::string_view bytes(buffer, n.value().value());
      if (options_.charset == ConsoleCharset::kCp437) {
        Write(bytes);
        continue;
      }
      std::string converted;
      char32_t code_points[2];
      for (char c : bytes) {
        const int count = shell_utf8_.Feed(static_cast<uint8_t>(c), code_points);
        for (int i = 0; i < count; ++i) {
          const char32_t code_point = code_points[i];
          if (code_point < 0x80) {
            converted += static_cast<char>(code_point);
          } else {
            converted += static_cast<char>(cp437::FromUnicode(code_point).value_or('?'));
          }
        }
      }
      Write(converted);
    }
  }

  void ToShell(std::string_view cp437) {
    if (options_.charset == ConsoleCharset::kCp437) {
      shell_input_.append(cp437);
    } else {
      for (char c : cp437) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80) {
          shell_input_ += c;
        } else {
          cp437::AppendUtf8(cp437::ToUnicode(byte), shell_input_);
        }
      }
    }
    SendShellInput();
  }

  void SendShellInput() {
    while (shell_fd_ >= 0 && !shell_input_.empty()) {
      auto n = sys::WriteNow(shell_fd_, shell_input_.data(), shell_input_.size());
      if (n.is_error()) {
        shell_input_.clear();
        break;
      }
      if (!n.value() || n.value().value() == 0) break;
      shell_input_.erase(0, n.value().value());
    }
    WatchEvents();
  }

  void Log(const std::string& text) {
    sys::WriteStandardError("korvash: node " + std::to_string(options_.node) + ": " + text);
  }

  // Only the socket this console made: a successor's is left alone.
  void RemoveSocket() {
    ForgetSocketPath();
    auto now = sys::Lstat(path_);
    if (!now.is_error() && now.value().st_dev == created_.st_dev &&
        now.value().st_ino == created_.st_ino) {
      (void)sys::Unlink(path_);
    }
  }

  SocketConsoleOptions options_;
  std::string path_;
  int listener_;
  int events_;
  int hello_timer_;
  std::optional<SteadyClock::time_point> hello_timer_at_;  // what the timer is set for
  struct stat created_;

  std::vector<std::unique_ptr<Watcher>> watchers_;
  uint64_t next_id_ = 1;
  uint64_t holder_ = 0;  // the id of the watcher who holds the keyboard, 0: nobody
  size_t attached_ = 0;  // watchers that said hello
  size_t waiting_ = 0;   // connections that have not yet

  std::string raw_;  // output not yet through the screen
  std::string passed_;
  LocalScreen local_;
  ScreenModel model_;

  KeyDecoder decoder_;
  std::deque<Key> keys_;
  SteadyClock::time_point escape_deadline_{};

  int shell_fd_ = -1;
  std::string shell_input_;
  cp437::Utf8Decoder shell_utf8_;
  std::optional<int> shell_status_;
};

// The folder must be there and the node's user's.
ErrorOr<void> CheckFolder(const std::string& spec, const std::string& folder) {
  auto st = sys::Stat(folder);
  if (st.is_error()) {
    return Error::Message("KORVASH_CONSOLE " + spec + ": the folder " + folder +
                          " is missing or cannot be read (" + st.error().message() + ")");
  }
  if (!S_ISDIR(st.value().st_mode)) {
    return Error::Message("KORVASH_CONSOLE " + spec + ": " + folder + " is not a folder");
  }
  const uid_t owner = st.value().st_uid;
  if (owner != sys::EffectiveUserId()) {
    return Error::Message("KORVASH_CONSOLE " + spec + ": the folder " + folder + " belongs to " +
                          sys::UserName(owner) + ", not to the node's user " +
                          sys::UserName(sys::EffectiveUserId()));
  }
  return {};
}

}  // namespace

std::string SocketConsolePath(const std::string& path, int node) {
  auto st = sys::Stat(path);
  if (!st.is_error() && S_ISDIR(st.value().st_mode)) {
    return path + (path.ends_with('/') ? "" : "/") + "node" + std::to_string(node) + ".sock";
  }
  return path;
}

ErrorOr<std::unique_ptr<Console>> OpenSocketConsole(const SocketConsoleOptions& options) {
  const std::string spec = "socket:" + options.path;
  const std::string path = SocketConsolePath(options.path, options.node);
  if (path.size() > sys::MaxLocalSocketPath()) {
    return Error::Message("KORVASH_CONSOLE " + spec + ": the socket's path " + path + " is " +
                          std::to_string(path.size()) + " bytes long; a socket's path holds " +
                          std::to_string(sys::MaxLocalSocketPath()) + " at most");
  }
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  TRY(CheckFolder(spec, folder));

  auto kind = sys::ProbeLocalPath(path);
  if (kind.is_error()) {
    return Error::Message("KORVASH_CONSOLE " + spec + ": " + kind.error().message());
  }
  switch (kind.value()) {
    case sys::LocalPathKind::kNothing:
      break;
    case sys::LocalPathKind::kStaleSocket:
      // Left by a node that is gone.
      if (auto removed = sys::Unlink(path);
          removed.is_error() && removed.error().sys_errno() != ENOENT)
        return Error::Message("KORVASH_CONSOLE " + spec + ": " + removed.error().message());
      break;
    case sys::LocalPathKind::kLiveSocket:
      return Error::Message("KORVASH_CONSOLE " + spec + ": " + path +
                            " is the socket of a node that is running; it is left alone");
    case sys::LocalPathKind::kOther:
      return Error::Message("KORVASH_CONSOLE " + spec + ": " + path +
                            " is there and is not a socket; it is left alone");
  }

  auto listener = sys::ListenLocal(path, kBacklog);
  if (listener.is_error()) {
    return Error::Message("KORVASH_CONSOLE " + spec + ": " + listener.error().message());
  }
  auto created = sys::Lstat(path);
  auto events = sys::NewEventSet();
  auto hello_timer = sys::OpenDeadlineTimer();
  if (created.is_error() || events.is_error() || hello_timer.is_error() ||
      sys::AddToEventSet(events.value(), listener.value(), EPOLLIN, kListenerKey).is_error() ||
      sys::AddToEventSet(events.value(), hello_timer.value(), EPOLLIN, kHelloTimerKey).is_error()) {
    (void)sys::Unlink(path);
    sys::Close(listener.value());
    if (!events.is_error()) sys::Close(events.value());
    if (!hello_timer.is_error()) sys::Close(hello_timer.value());
    return Error::Message("KORVASH_CONSOLE " + spec + ": " +
                          (created.is_error()       ? created.error().message()
                           : events.is_error()      ? events.error().message()
                           : hello_timer.is_error() ? hello_timer.error().message()
                                                    : std::string("epoll_ctl failed")));
  }
  RememberSocketPath(path);
  return std::unique_ptr<Console>(new SocketConsole(options, path, listener.value(), events.value(),
                                                    hello_timer.value(), created.value()));
}

}  // namespace korvash
