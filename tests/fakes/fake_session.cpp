/*
 * Wires a session to its fakes as a local node; MakeRemote then turns that node remote by handing
 * it a fake port driver.
 */
#include "fakes/fake_session.h"

#include <memory>

namespace korvash::testing {

namespace {

DosFs MakeFs(FakeDisk& disk) {
  disk.AddDirectory("/host");
  DriveMap drives;
  drives.roots['C'] = "/host";
  return DosFs(disk, drives, "/host");
}

}  // namespace

// Members are built in declaration order, so disk must stay declared before fs, and both before
// interpreter.
FakeSession::FakeSession(const LocalTime& start)
    : clock(start),
      waiter(&clock, &console),
      fs(MakeFs(disk)),
      interpreter(InterpreterServices{fs, console, clock, spawner, "/bin:/usr/bin"}),
      services{console, clock, waiter, fs, interpreter, nullptr},
      s(services) {
  services.machine = &machine;
  services.spawner = &spawner;
  s.Online = true;
  s.LocalMode = true;
}

FakePortDriver& FakeSession::MakeRemote() {
  auto driver = std::make_unique<FakePortDriver>();
  // Taken before the move empties driver; valid only while the node keeps this driver.
  port = driver.get();
  s.port.driver = std::move(driver);
  s.LocalMode = false;
  s.NodeNumber = 1;
  s.port.channel.CommPort = 1;
  return *port;
}

void FakeSession::WriteFile(const std::string& relative, std::string_view contents) {
  disk.AddFile("/host/" + relative, contents);
}

}  // namespace korvash::testing
