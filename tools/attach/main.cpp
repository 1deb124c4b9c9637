// korvash-attach: the operator's terminal at a node's socket console.
//
//   korvash-attach [--watch] PATH|N
//
// Exit status 0 after a detach or when the node ends the session, 1 on an
// error (the node cannot be reached, refuses, or breaks the protocol; the
// terminal cannot be used), 2 on a usage error, 128 + the signal's number
// after SIGTERM, SIGINT or SIGHUP.  The terminal's modes come back on
// every way out.
#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "attach_options.h"
#include "base/control_bytes.h"
#include "key_reader.h"
#include "platform/console/attach_wire.h"
#include "platform/console/console_select.h"
#include "platform/posix/files.h"
#include "platform/posix/local_sockets.h"
#include "platform/posix/signals.h"
#include "platform/posix/sockets.h"
#include "platform/posix/terminal.h"
#include "screen_view.h"

namespace korvash::attach {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Output for the terminal beyond this waits until the terminal has taken
// what came before; the screen model goes on taking the node's bytes, so
// a slow terminal is shown the screen as it stands when it catches up.
constexpr size_t kTerminalBacklog = 64 * 1024;
// The most taken from the node in one wake-up before the screen is drawn.
constexpr size_t kNodeReadPerWake = 256 * 1024;
constexpr auto kGreetingWait = std::chrono::seconds(10);
constexpr auto kClosingWait = std::chrono::seconds(2);

void Print(int fd, std::string_view text) {
  // Nothing more can be done when the standard streams are gone.
  (void)sys::WriteAll(fd, text.data(), text.size());
}

std::string ConnectFailure(const std::string& path, const Error& error) {
  switch (error.sys_errno()) {
    case ENOENT:
      return "korvash-attach: " + path + ": no such socket (is the node running with " +
             "KORVASH_CONSOLE=socket:...?)";
    case ECONNREFUSED:
      return "korvash-attach: " + path + ": nobody answers (the node has gone)";
    case EACCES:
    case EPERM:
      return "korvash-attach: " + path + ": permission denied (attach as the node's user)";
    case ENAMETOOLONG:
      return "korvash-attach: " + path + ": the path is too long for a socket";
    case EAGAIN:
      return "korvash-attach: " + path + ": the node is busy; try again";
    default:
      return "korvash-attach: " + error.message();
  }
}

class Client {
 public:
  Client(int tty, int node_socket, int node, bool watch, ConsoleCharset charset)
      : tty_(tty),
        socket_(node_socket),
        node_(node),
        watch_(watch),
        view_(charset),
        keys_(charset),
        frames_(std::string{kRepaint, kScreen, kInfo, kBye}) {
    ShowStatus("node " + std::to_string(node_));
    AppendFrame(to_node_, kHello, std::string(1, watch ? kWatch : kKeyboard));
  }

  // Runs until the operator detaches or the node ends; the exit status.
  int Run(std::string_view already_received, int winch_fd);
  // Puts the terminal as it was found on the screen's side (its modes are
  // the caller's business).
  void Close();

 private:
  void ShowStatus(std::string info) {
    info_ = std::move(info);
    view_.SetStatus(
        info_, watch_ ? "watching - Ctrl-] d: detach" : "Ctrl-] d: detach  k: take the keyboard");
  }
  void End(int status, std::string line) {
    if (!exit_status_) {
      exit_status_ = status;
      last_line_ = std::move(line);
    }
  }
  void TakeFromNode(std::string_view bytes);
  void ReadNode();
  void ReadTerminal();
  void WriteTerminal();
  void WriteNode();
  void Resize();

  int tty_;
  int socket_;
  int node_;
  bool watch_;
  ScreenView view_;
  KeyReader keys_;
  FrameDecoder frames_;
  std::vector<Frame> received_;
  std::string info_;
  std::string to_terminal_;
  std::string to_node_;
  bool terminal_gone_ = false;
  std::optional<int> exit_status_;
  std::string last_line_;
};

void Client::TakeFromNode(std::string_view bytes) {
  received_.clear();
  const bool good = frames_.Feed(bytes, received_);
  for (Frame& frame : received_) {
    switch (frame.type) {
      case kRepaint:
        view_.Repaint(frame.payload);
        break;
      case kScreen:
        view_.Feed(frame.payload);
        break;
      case kInfo:
        ShowStatus(frame.payload);
        break;
      case kBye:
        End(0, "korvash-attach: node " + std::to_string(node_) + ": " +
                   (frame.payload.empty() ? std::string("session ended") : frame.payload));
        return;
      default:
        break;
    }
  }
  if (!good) End(1, "korvash-attach: node " + std::to_string(node_) + " broke the protocol");
}

void Client::ReadNode() {
  char buffer[64 * 1024];
  size_t taken = 0;
  while (taken < kNodeReadPerWake && !exit_status_) {
    auto n = sys::RecvNow(socket_, buffer, sizeof buffer);
    if (n.is_error() || (n.value() && *n.value() == 0)) {
      End(1, "korvash-attach: node " + std::to_string(node_) + " closed the connection");
      return;
    }
    if (!n.value()) return;
    TakeFromNode(std::string_view(buffer, *n.value()));
    taken += *n.value();
  }
}

void Client::ReadTerminal() {
  char buffer[4096];
  auto n = sys::ReadNow(tty_, buffer, sizeof buffer);
  if (n.is_error() || (n.value() && *n.value() == 0)) {
    // The terminal hung up: nobody is left to show anything to.
    terminal_gone_ = true;
    End(0, "");
    return;
  }
  if (!n.value()) return;
  KeyActions actions = keys_.Feed(std::string_view(buffer, *n.value()));
  if (keys_.prompt_open()) {
    view_.SetPrompt(watch_ ? "Ctrl-]  d: detach (watching only)  other keys: back"
                           : "Ctrl-]  d: detach  k: take the keyboard  Ctrl-]: send Ctrl-]  "
                             "other keys: back");
  } else {
    view_.SetPrompt(std::nullopt);
  }
  if (!watch_) {  // a watcher never types
    if (!actions.keys.empty()) AppendFrame(to_node_, kKeys, actions.keys);
    if (actions.take) AppendFrame(to_node_, kTake, "");
  }
  if (actions.detach) End(0, "korvash-attach: detached from node " + std::to_string(node_));
}

void Client::WriteTerminal() {
  while (!to_terminal_.empty() && !terminal_gone_) {
    auto n = sys::WriteNow(tty_, to_terminal_.data(), to_terminal_.size());
    if (n.is_error()) {
      terminal_gone_ = true;
      End(0, "");
      return;
    }
    if (!n.value()) return;
    to_terminal_.erase(0, *n.value());
  }
}

void Client::WriteNode() {
  while (!to_node_.empty()) {
    auto n = sys::SendNow(socket_, to_node_.data(), to_node_.size());
    if (n.is_error()) {
      End(1, "korvash-attach: node " + std::to_string(node_) + " closed the connection");
      return;
    }
    if (!n.value()) return;
    to_node_.erase(0, *n.value());
  }
}

void Client::Resize() {
  auto size = sys::TerminalWindowSize(tty_);
  if (size.is_error()) return;
  view_.SetTerminalSize(size.value().rows, size.value().columns);
}

int Client::Run(std::string_view already_received, int winch_fd) {
  Resize();
  TakeFromNode(already_received);
  while (!exit_status_) {
    if (view_.Dirty() && to_terminal_.size() < kTerminalBacklog) view_.Render(to_terminal_);
    WriteTerminal();
    WriteNode();
    if (exit_status_) break;

    std::vector<struct pollfd> fds = {
        {tty_, static_cast<short>(POLLIN | (to_terminal_.empty() ? 0 : POLLOUT)), 0},
        {socket_, static_cast<short>(POLLIN | (to_node_.empty() ? 0 : POLLOUT)), 0},
        {SignalWakeFd(), POLLIN, 0},
        {winch_fd, POLLIN, 0},
    };
    auto ready = sys::Poll(fds, -1);
    if (ready.is_error()) {
      End(1, "korvash-attach: " + ready.error().message());
      break;
    }
    while (std::optional<int> signal_number = TakePendingSignal()) {
      if (*signal_number == SIGPIPE) continue;
      End(128 + *signal_number, "korvash-attach: detached from node " + std::to_string(node_));
    }
    if (fds[3].revents & POLLIN) {
      DrainSignalFd(winch_fd);
      Resize();
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) ReadNode();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ReadTerminal();
  }
  WriteNode();  // the keys typed before a detach
  return *exit_status_;
}

void Client::Close() {
  if (terminal_gone_) return;
  // The screen as it stands, then the terminal's own scrolling and
  // attributes back, and the last word below the screen.
  if (view_.Dirty()) view_.Render(to_terminal_);
  to_terminal_ += view_.Closing(last_line_);
  const auto deadline = SteadyClock::now() + kClosingWait;
  for (;;) {
    WriteTerminal();
    if (to_terminal_.empty() || terminal_gone_) return;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return;
    std::vector<struct pollfd> fds = {{tty_, POLLOUT, 0}};
    if (sys::Poll(fds, static_cast<int>(left.count())).is_error()) return;
  }
}

// Reads the node's first line: the greeting (the bytes after it are left
// in `rest`), or the line to print and exit with.
struct GreetingResult {
  std::optional<int> node;
  std::string failure;
  std::string rest;
};

GreetingResult ReadNodeGreeting(int node_socket, const std::string& path) {
  GreetingResult result;
  std::string buffered;
  const auto deadline = SteadyClock::now() + kGreetingWait;
  for (;;) {
    const Greeting greeting = ReadGreeting(buffered);
    if (greeting.kind == Greeting::Kind::kAccepted) {
      result.node = greeting.node.value_or(0);
      result.rest = buffered.substr(greeting.consumed);
      return result;
    }
    if (greeting.kind == Greeting::Kind::kOther) {
      result.failure = BlankControlBytes(greeting.line);
      return result;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    std::vector<struct pollfd> fds = {{node_socket, POLLIN, 0}};
    if (left.count() <= 0 || sys::Poll(fds, static_cast<int>(left.count())).value_or(0) == 0) {
      if (left.count() > 0) continue;  // a signal woke the wait
      result.failure = "korvash-attach: " + path + ": the node does not answer";
      return result;
    }
    char buffer[kMaxLine];
    auto n = sys::RecvNow(node_socket, buffer, sizeof buffer);
    if (n.is_error() || (n.value() && *n.value() == 0)) {
      result.failure = buffered.empty()
                           ? "korvash-attach: " + path + ": the node closed the connection"
                           : BlankControlBytes(buffered);
      return result;
    }
    if (n.value()) buffered.append(buffer, *n.value());
  }
}

int Attach(const AttachOptions& options) {
  const char* charset_setting = std::getenv("KORVASH_CONSOLE_CHARSET");
  auto charset =
      ParseConsoleCharset(charset_setting ? charset_setting : "", sys::EnvironmentCodeset());
  if (charset.is_error()) {
    Print(2, "korvash-attach: " + charset.error().message() + "\n");
    return 1;
  }
  auto opened = sys::Open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened.is_error()) {
    Print(2, "korvash-attach: needs a terminal: " + opened.error().message() + "\n");
    return 1;
  }
  const int tty = opened.value();
  auto size = sys::TerminalWindowSize(tty);
  if (size.is_error()) {
    Print(2, "korvash-attach: " + size.error().message() + "\n");
    return 1;
  }
  {
    ScreenView probe(charset.value());
    probe.SetTerminalSize(size.value().rows, size.value().columns);
    if (!probe.Fits()) {
      Print(2, probe.SizeMessage() + "\n");
      return 1;
    }
  }

  auto connected = sys::ConnectLocal(options.socket_path);
  if (connected.is_error()) {
    Print(2, ConnectFailure(options.socket_path, connected.error()) + "\n");
    return 1;
  }
  const int node_socket = connected.value();
  // Signals are only recorded from here on, so the waits below end by the
  // program's own way out.
  if (auto installed = InstallSignalHandlers(); installed.is_error()) {
    Print(2, "korvash-attach: " + installed.error().message() + "\n");
    return 1;
  }
  GreetingResult greeting = ReadNodeGreeting(node_socket, options.socket_path);
  if (!greeting.node) {
    Print(2, greeting.failure + "\n");
    return 1;
  }

  auto original = sys::TcGetAttr(tty);
  if (original.is_error()) {
    Print(2, "korvash-attach: " + original.error().message() + "\n");
    return 1;
  }
  RememberTerminal(tty, original.value());
  if (auto raw = sys::TcSetAttr(tty, sys::RawKeyboardModes(original.value())); raw.is_error()) {
    ForgetTerminal(tty);
    Print(2, "korvash-attach: " + raw.error().message() + "\n");
    return 1;
  }
  const int winch = OpenSignalFd(SIGWINCH).value_or(-1);

  Client client(tty, node_socket, *greeting.node, options.watch, charset.value());
  const int status = client.Run(greeting.rest, winch);
  client.Close();
  (void)sys::TcSetAttr(tty, original.value());
  ForgetTerminal(tty);
  sys::Close(node_socket);
  if (winch >= 0) sys::Close(winch);
  sys::Close(tty);
  return status;
}

}  // namespace
}  // namespace korvash::attach

int main(int argc, char** argv) {
  using namespace korvash::attach;
  auto options = ParseAttachArguments(
      std::span<const char* const>(argv + (argc > 0 ? 1 : 0), argc > 0 ? argc - 1 : 0));
  if (options.is_error()) {
    Print(2, options.error().message() + "\n" + UsageText());
    return 2;
  }
  switch (options.value().request) {
    case AttachOptions::Request::kHelp:
      Print(1, UsageText());
      return 0;
    case AttachOptions::Request::kVersion:
      Print(1, VersionText());
      return 0;
    case AttachOptions::Request::kAttach:
      break;
  }
  return Attach(options.value());
}
