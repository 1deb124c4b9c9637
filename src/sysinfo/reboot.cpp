#include "sysinfo/reboot.h"

#include <string>

#include "host/session.h"
#include "platform/command/spawn.h"
#include "platform/console/console.h"
#include "platform/posix/processes.h"

namespace korvash {

ErrorOr<void> Reboot(Session& s) {
  Console& console = s.io.console;
  if (!s.io.reboot_command) {
    console.Flush();
    return sys::RestartMachine();
  }

  if (s.io.spawner == nullptr) return Error::Message("no way to run KORVASH_REBOOT");
  SpawnRequest request;
  request.program = "/bin/sh";
  request.argv = {"sh", "-c", *s.io.reboot_command};
  const int screen = console.ScreenFd();
  request.in = ChildStream::Null();
  request.out = screen >= 0 ? ChildStream::Descriptor(screen) : ChildStream::Null();
  request.err = request.out;
  // The command's output starts on a line of its own in the terminal's own
  // colours, and the console takes the terminal back afterwards, so that the
  // program's way out resets what the command left.
  console.HandOver();
  console.Suspend();
  auto ran = s.io.spawner->Run(request);
  console.Resume();
  if (ran.is_error()) return ran.release_error();
  return {};
}

}  // namespace korvash
