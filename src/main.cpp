// The program's entry: the host starts it with the node number as the
// command tail (the arguments joined by single blanks).  Builds the
// platform's services, runs the session and, on every way out, puts the
// terminal back and ends with exit status 0.
#include <signal.h>

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/command_tail.h"
#include "host/session.h"
#include "platform/clock/clock.h"
#include "platform/clock/waiter.h"
#include "platform/command/interpreter.h"
#include "platform/command/spawn.h"
#include "platform/console/console.h"
#include "platform/dos/disk.h"
#include "platform/dos/dos_fs.h"
#include "platform/line/link.h"
#include "platform/pc/bios.h"
#include "platform/pc/machine_profile.h"
#include "platform/pc/vpc.h"
#include "platform/posix/processes.h"
#include "platform/posix/signals.h"
#include "serial/line_wiring.h"
#include "serial/port.h"
#include "startup/start.h"
#include "term/session_end.h"

namespace korvash {
namespace {

constexpr int kExitStatus = 0;
constexpr char kDefaultSearchPath[] = "/usr/local/bin:/usr/bin:/bin";

void Report(const std::string& message) {
  sys::WriteStandardError("korvash: " + message);
}

// A message for the operator before the session exists: the console and
// standard error.
void Tell(Console* console, const std::string& message) {
  if (console != nullptr) {
    console->Write(message + "\r\n");
    console->Flush();
  }
  Report(message);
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

int Run(const std::string& tail) {
  // Out of the node range: nothing is opened, shown or logged.
  if (!NodeNumberOfTail(tail)) return kExitStatus;

  // Nothing kills the program silently; a file-size limit is an error of
  // the write that meets it.
  if (auto installed = InstallSignalHandlers(); installed.is_error()) {
    Report(installed.error().message());
  }
  if (auto ignored = sys::IgnoreSignal(SIGXFSZ); ignored.is_error()) {
    Report(ignored.error().message());
  }

  // The caller's line, which the console must not take.
  ConsoleOptions console_options;
  console_options.spec = Env("KORVASH_CONSOLE");
  console_options.charset = Env("KORVASH_CONSOLE_CHARSET");
  CallerLineSettings line_settings = CallerLineSettingsFromEnvironment();
  if (line_settings.line) {
    auto line = ParseLineAddress(*line_settings.line);
    if (!line.is_error()) {
      console_options.line_fds = LineDescriptors(line.value());
      if (line.value().kind == LineAddress::Kind::kTty)
        console_options.line_device = line.value().path;
    }
  }

  auto opened_console = OpenPosixConsole(console_options);
  if (opened_console.is_error()) {
    Report(opened_console.error().message());
    return kExitStatus;
  }
  std::unique_ptr<Console> console = opened_console.release_value();

  std::unique_ptr<Clock> clock = MakeSystemClock(Env("KORVASH_CLOCK_FILE"));

  auto drives = ParseDriveMap(Env("KORVASH_DRIVES"));
  if (drives.is_error()) {
    Tell(console.get(), drives.error().message());
    return kExitStatus;
  }
  auto cwd = sys::CurrentDirectory();
  if (cwd.is_error()) {
    Tell(console.get(), "the working directory: " + cwd.error().message());
    return kExitStatus;
  }
  std::unique_ptr<Disk> disk = MakePosixDisk();
  DosFs fs(*disk, drives.release_value(), cwd.value());

  std::unique_ptr<Waiter> waiter = MakePosixWaiter(*console);
  // The clock file may change while the program waits.
  waiter->AddFlusher([&clock] { clock->BeforeWait(); });
  std::unique_ptr<Spawner> spawner = MakePosixSpawner();
  std::string search_path = sys::GetEnv("PATH").value_or(kDefaultSearchPath);
  Interpreter interpreter(InterpreterServices{fs, *console, *clock, *spawner, search_path});

  std::unique_ptr<MachineHost> machine_host = MakePosixMachineHost();
  LoadedMachine machine = LoadMachineProfile(*machine_host, Env("KORVASH_MACHINE"));
  for (const std::string& problem : machine.problems) {
    Tell(console.get(), "KORVASH_MACHINE: " + problem);
  }
  // The PC that the probes ask, with the BIOS of that machine.
  auto pc = std::make_unique<VirtualPc>();
  if (auto bios = InstallBios(*pc, machine.profile); bios.is_error()) {
    Tell(console.get(), bios.error().message());
  }

  int status = kExitStatus;
  {
    Services services{*console, *clock, *waiter, fs, interpreter, nullptr, nullptr, nullptr};
    services.report = Report;
    services.pc = pc.get();
    services.machine = &machine.profile;

    Session s(services);
    s.CommandTail = tail;
    WireCallerLine(s, std::move(line_settings));
    try {
      StartSession(s);
    } catch (const ProgramEnd& end) {
      status = end.status;
    } catch (const std::exception& error) {
      Tell(console.get(), std::string("internal error: ") + error.what());
    } catch (...) {
      Tell(console.get(), "internal error");
    }
    services.driver.reset();
  }
  console->Flush();
  console.reset();  // puts the terminal back into its own modes
  return status;
}

}  // namespace
}  // namespace korvash

int main(int argc, char** argv) {
  std::vector<const char*> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(argv[i]);
  return korvash::Run(korvash::JoinCommandTail(arguments));
}
