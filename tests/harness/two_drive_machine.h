// The command interpreter over fakes, with drive C on /host (the working
// directory) and D on /other of one FakeDisk, for the tests of built-in
// commands.  Directories made from now on carry the disk's time `now`.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fakes/clock_fake.h"
#include "fakes/console_fake.h"
#include "fakes/disk_fake.h"
#include "fakes/spawn_fake.h"
#include "platform/command/interpreter.h"
#include "platform/dos/dos_fs.h"

namespace korvash::testing {

struct TwoDriveMachine {
  explicit TwoDriveMachine(std::span<const BuiltinCommand> builtins, int64_t now = 0)
      : fs(MakeFs(disk, now)), interpreter({fs, console, clock, spawner, "/bin"}, builtins) {}

  // What a command line writes to the screen.
  std::string Run(std::string_view line) {
    console.TakeWritten();
    (void)interpreter.Run(line);
    return console.TakeWritten();
  }

  FakeDisk disk;
  FakeConsole console;
  FakeClock clock;
  FakeSpawner spawner;
  DosFs fs;
  Interpreter interpreter;

 private:
  static DosFs MakeFs(FakeDisk& disk, int64_t now) {
    disk.set_now(now);
    disk.AddDirectory("/host");
    disk.AddDirectory("/other");
    DriveMap drives;
    drives.roots['C'] = "/host";
    drives.roots['D'] = "/other";
    return DosFs(disk, drives, "/host");
  }
};

}  // namespace korvash::testing
