// The program's entry: the host starts it with the node number as the
// command tail (the arguments joined by single blanks).  Builds the
// platform's services, runs the session and, on every way out, puts the
// terminal back and ends with exit status 0.
#include <signal.h>

#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/control_bytes.h"
#include "host/command_tail.h"
#include "platform/clock/clock.h"
#include "platform/clock/clock_system.h"
#include "platform/clock/waiter.h"
#include "platform/command/interpreter.h"
#include "platform/command/spawn.h"
#include "platform/console/console.h"
#include "platform/dos/disk.h"
#include "platform/dos/dos_fs.h"
#include "platform/line/door32.h"
#include "platform/line/link.h"
#include "platform/pc/bios.h"
#include "platform/pc/machine_profile.h"
#include "platform/pc/vpc.h"
#include "platform/posix/processes.h"
#include "platform/posix/signals.h"
#include "serial/line_wiring.h"
#include "serial/port.h"
#include "startup/program_info.h"
#include "startup/start.h"
#include "term/node.h"
#include "term/session_end.h"

namespace korvash {
namespace {

constexpr int kExitStatus = 0;
constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kEscape = 27;
constexpr char kDefaultSearchPath[] = "/usr/local/bin:/usr/bin:/bin";

// Standard error, which is often the console's own screen: then a message
// that the console shows already is not written again, and a line meant for
// standard error only goes through the console, on a line of its own (the
// console is in raw mode, and the cursor may stand anywhere).
class StandardError {
 public:
  void ShareWith(Console& console) {
    if (sys::StandardErrorIsTerminalOf(console.ScreenFd())) console_ = &console;
  }
  void Forget() { console_ = nullptr; }

  // A message that is on the console already: marked, for a log of
  // standard error.
  void Shown(const std::string& message) const {
    if (console_ == nullptr) sys::WriteStandardError("korvash: " + message);
  }
  // A whole line for standard error only.
  void Line(std::string_view line) const {
    if (console_ != nullptr) {
      console_->WriteOwnLine(line);
    } else {
      sys::WriteStandardError(line);
    }
  }
  void Report(const std::string& message) const { Line("korvash: " + message); }

 private:
  Console* console_ = nullptr;
};

// A message for the operator before the session exists: the console and
// standard error.  What it quotes of a file is shown without control bytes.
void Tell(Console* console, const StandardError& errors, const std::string& text) {
  const std::string message = BlankControlBytes(text);
  if (console != nullptr) console->WriteOwnLine(message);
  errors.Shown(message);
}

std::string Env(const char* name) {
  return sys::GetEnv(name).value_or("");
}

// The descriptors of this process that the caller's line occupies, which
// the console must not take.
std::vector<int> LineDescriptors(const LineAddress& line) {
  switch (line.kind) {
    case LineAddress::Kind::kFd:
    case LineAddress::Kind::kTelnetFd:
      return {line.fd};
    case LineAddress::Kind::kStdio:
      return {0, 1};
    default:
      return {};
  }
}

// KORVASH_LINE=door32:PATH: the line and the node that the drop file names,
// into the line settings and the command tail (where the tail gives no node
// of its own); `local_caller` when the file says the caller sits at the
// console.  False, with the message on standard error, when the file cannot
// be had; nothing has been written then.
bool TakeDoor32(const LineAddress& door32, const StandardError& errors,
                CallerLineSettings& line_settings, bool& local_caller, std::string& tail) {
  auto door = ReadDoor32Line(door32.path);
  if (door.is_error()) {
    errors.Report(door.error().message());
    return false;
  }
  if (!TailGivesNumber(tail)) {
    if (door.value().node > kHighestNodeNumber) {
      errors.Report("KORVASH_LINE door32:" + door32.path + ": line 11 gives node " +
                    std::to_string(door.value().node) + ", above " +
                    std::to_string(kHighestNodeNumber));
      return false;
    }
    tail = std::to_string(door.value().node);
  }
  line_settings.address = door.value().address;
  local_caller = !door.value().address;
  if (local_caller) line_settings.line.reset();  // no line at all, and nothing to say of it
  return true;
}

int Run(const std::string& given_tail) {
  std::string tail = given_tail;
  StandardError errors;
  // Before anything is read: no core file, nobody reading our memory.
  sys::ChildLimits child_limits;
  if (auto disabled = sys::DisableCoreDumps(); disabled.is_error()) {
    errors.Report(disabled.error().message());
  } else {
    child_limits = disabled.value();
  }
  // Out of the node range: nothing is opened, shown or logged.
  const std::optional<int16_t> node = NodeNumberOfTail(tail);
  if (!node) return kExitStatus;

  // Nothing kills the program silently; a file-size limit is an error of
  // the write that meets it.
  if (auto installed = InstallSignalHandlers(); installed.is_error()) {
    errors.Report(installed.error().message());
  }
  if (auto ignored = sys::IgnoreSignal(SIGXFSZ); ignored.is_error()) {
    errors.Report(ignored.error().message());
  }

  // The caller's line, which the console must not take.
  ConsoleOptions console_options;
  console_options.spec = Env("KORVASH_CONSOLE");
  console_options.charset = Env("KORVASH_CONSOLE_CHARSET");
  console_options.term = Env("TERM");
  console_options.node = *node;
  console_options.child_limits = child_limits;
  auto from_environment = CallerLineSettingsFromEnvironment();
  if (from_environment.is_error()) {
    errors.Report(from_environment.error().message());
    return kExitStatus;
  }
  CallerLineSettings line_settings = from_environment.release_value();
  bool local_caller = false;
  if (line_settings.line) {
    auto line = ParseLineAddress(*line_settings.line);
    if (!line.is_error() && line.value().kind == LineAddress::Kind::kDoor32 &&
        !TakeDoor32(line.value(), errors, line_settings, local_caller, tail)) {
      return kExitStatus;
    }
    if (line_settings.address) line = *line_settings.address;
    if (!line.is_error()) {
      console_options.line_fds = LineDescriptors(line.value());
      if (line.value().kind == LineAddress::Kind::kTty)
        console_options.line_device = line.value().path;
    }
  }

  auto opened_console = OpenPosixConsole(console_options);
  if (opened_console.is_error()) {
    errors.Report(opened_console.error().message());
    return kExitStatus;
  }
  std::unique_ptr<Console> console = opened_console.release_value();
  errors.ShareWith(*console);
  line_settings.link_options.notice = [&errors](const std::string& line) { errors.Line(line); };
  // Ctrl-C or Escape at the console gives up waiting for a caller.
  Console& keyboard = *console;
  line_settings.link_options.wait_keys = LinkOptions::WaitKeys{
      [&keyboard] { return keyboard.InputFd(); }, [&keyboard] { return keyboard.KeyDeadline(); },
      [&keyboard] {
        bool stop = false;
        while (std::optional<Key> key = keyboard.ReadKey()) {
          if (!key->extended && (key->code == kCtrlC || key->code == kEscape)) stop = true;
        }
        return stop;
      }};

  SystemClockHooks clock_hooks = RealSystemClockHooks();
  clock_hooks.report = [&errors](std::string_view line) { errors.Line(line); };
  std::unique_ptr<Clock> clock = MakeSystemClock(Env("KORVASH_CLOCK_FILE"), clock_hooks);

  auto drives = ParseDriveMap(Env("KORVASH_DRIVES"));
  if (drives.is_error()) {
    Tell(console.get(), errors, drives.error().message());
    return kExitStatus;
  }
  auto cwd = sys::CurrentDirectory();
  if (cwd.is_error()) {
    Tell(console.get(), errors, "the working directory: " + cwd.error().message());
    return kExitStatus;
  }
  std::unique_ptr<Disk> disk = MakePosixDisk();
  DosFs fs(*disk, drives.release_value(), cwd.value());

  std::unique_ptr<Waiter> waiter = MakePosixWaiter(*console);
  // The clock file may change while the program waits.
  waiter->AddFlusher([&clock] { clock->BeforeWait(); });
  std::unique_ptr<Spawner> spawner = MakePosixSpawner(child_limits, disk.get());
  std::string search_path = sys::GetEnv("PATH").value_or(kDefaultSearchPath);
  InterpreterServices interpreter_services{fs, *console, *clock, *spawner, search_path};
  if (std::string shell = Env("SHELL"); !shell.empty()) interpreter_services.operator_shell = shell;
  Interpreter interpreter(interpreter_services);

  std::unique_ptr<MachineHost> machine_host = MakePosixMachineHost();
  LoadedMachine machine = LoadMachineProfile(*machine_host, Env("KORVASH_MACHINE"));
  for (const std::string& problem : machine.problems) {
    Tell(console.get(), errors, "KORVASH_MACHINE: " + problem);
  }
  // The PC that the probes ask, with the BIOS of that machine.
  auto pc = std::make_unique<VirtualPc>();
  if (auto bios = InstallBios(*pc, machine.profile); bios.is_error()) {
    Tell(console.get(), errors, bios.error().message());
  }

  int status = kExitStatus;
  {
    Services services{*console, *clock, *waiter, fs, interpreter, nullptr};
    services.report = [&errors](const std::string& message) { errors.Shown(message); };
    services.pc = pc.get();
    services.machine = &machine.profile;
    services.spawner = spawner.get();
    services.reboot_command = sys::GetEnv("KORVASH_REBOOT");
    services.local_caller = local_caller;

    Node s(services);
    s.CommandTail = tail;
    WireCallerLine(s, s.port, std::move(line_settings));
    try {
      StartSession(s);
    } catch (const ProgramEnd& end) {
      status = end.status;
    } catch (const std::exception& error) {
      Tell(console.get(), errors, std::string("internal error: ") + error.what());
    } catch (...) {
      Tell(console.get(), errors, "internal error");
    }
    s.port.driver.reset();
  }
  console->Flush();
  errors.Forget();
  console.reset();  // puts the terminal back into its own modes
  return status;
}

}  // namespace
}  // namespace korvash

int main(int argc, char** argv) {
  std::vector<const char*> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  if (std::optional<std::string> answer = korvash::InformationRequest(arguments)) {
    // --version and --help end like every other way out: status 0.
    (void)korvash::sys::WriteStandardOutput(*answer);
    return 0;
  }
  return korvash::Run(korvash::JoinCommandTail(arguments));
}
