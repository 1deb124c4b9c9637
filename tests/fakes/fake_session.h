// A session on fakes for unit tests: a fake console, clock, waiter and disk
// (drive C is the folder /host of the fake disk, the working directory),
// the command interpreter over a fake spawner, and, for a remote node, a
// fake port driver.  Host files are written with the record codecs.
#pragma once

#include <string>
#include <string_view>

#include "fakes/clock_fake.h"
#include "fakes/console_fake.h"
#include "fakes/disk_fake.h"
#include "fakes/port_driver_fake.h"
#include "fakes/spawn_fake.h"
#include "fakes/waiter_fake.h"
#include "host/records.h"
#include "platform/command/interpreter.h"
#include "platform/dos/dos_fs.h"
#include "platform/pc/machine_profile.h"
#include "serial/drivers.h"
#include "term/node.h"

namespace korvash::testing {

// The serial machine behind the port's driver, for a look at the line
// beneath it; nullptr when the node has none (local, no line, or a driver
// of another kind).
inline SerialMachine* PortMachine(PortState& port) {
  auto* driver = dynamic_cast<SerialPortDriver*>(port.driver.get());
  return driver != nullptr ? &driver->machine() : nullptr;
}

class FakeSession {
 public:
  explicit FakeSession(const LocalTime& start = LocalTime{2026, 12, 22, 10, 0, 0, 0});

  // Makes the node remote, served by `port` (owned by the session).
  FakePortDriver& MakeRemote();

  // Writes a whole file of the fake disk (host path under /host, e.g.
  // "DATA/userfile.dat") or one record of it (numbered from 1).
  void WriteFile(const std::string& relative, std::string_view contents);
  template <typename Record>
  void WriteRecord(const std::string& relative, int record_number, const Record& record) {
    std::string data = disk.Contents("/host/" + relative).value_or("");
    size_t offset = static_cast<size_t>(record_number - 1) * Record::kSize;
    if (data.size() < offset + Record::kSize) data.resize(offset + Record::kSize, '\0');
    data.replace(offset, Record::kSize, reinterpret_cast<const char*>(record.bytes().data()),
                 Record::kSize);
    disk.AddFile("/host/" + relative, data);
  }
  std::string ReadFile(const std::string& relative) const {
    return disk.Contents("/host/" + relative).value_or("");
  }

  // Keys typed at the local keyboard; what the console received since the
  // last call.
  void Press(std::string_view text) { console.Type(text); }
  std::string TakeScreen() { return console.TakeWritten(); }

  FakeClock clock;
  FakeConsole console;
  FakeWaiter waiter;
  FakeDisk disk;
  DosFs fs;
  FakeSpawner spawner;
  MachineProfile machine;  // the era's PC with the fixed defaults
  Interpreter interpreter;
  Services services;
  Node s;
  FakePortDriver* port = nullptr;
};

}  // namespace korvash::testing
