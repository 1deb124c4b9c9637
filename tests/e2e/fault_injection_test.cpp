// A whole remote session, scripted, on the demo host held by a fake disk and
// a caller on a fake line, run once to count its file and line operations
// and then once for every operation N with operation N failing: a disk
// error (EIO), a full disk (ENOSPC, the write coming out short), the caller
// hanging up, a broken pipe.  Whatever fails, the program returns to the
// host with status 0 and leaves the host's files sound: no partial record,
// no torn log line, no temporary file, the carrier lines at most once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/clock_fake.h"
#include "fakes/console_fake.h"
#include "fakes/fake_faulty_disk.h"
#include "fakes/fake_faulty_link.h"
#include "fakes/spawn_fake.h"
#include "fakes/waiter_fake.h"
#include "harness/host_fixture.h"
#include "harness/screen_bytes.h"
#include "host/records.h"
#include "platform/command/interpreter.h"
#include "platform/dos/dos_fs.h"
#include "platform/pc/machine_profile.h"
#include "platform/pc/vpc.h"
#include "serial/line_wiring.h"
#include "serial/port.h"
#include "startup/start.h"
#include "term/node.h"
#include "term/session_end.h"

namespace korvash::testing {
namespace {

// Runs the program in-process against fakes and judges it by the files it leaves. RunSession
// builds a fresh host on a FakeDisk from the DemoHost snapshot, feeds kScript to the session
// through wrappers that can fail one chosen operation, and gathers the remaining files into an
// Outcome. Problems compares these with the snapshot and returns complaints, which the tests
// expect to be an empty list. The sweeps take their range from a fault-free run with the same port
// driver, so they depend on the fakes repeating the same sequence of operations. Runs share only
// constant data.
constexpr char kPassword[] = "FaultPass";

// The caller's keys, one piece for each time the program waits for a key
// with nothing left to read.
const std::vector<std::string> kScript = {
    std::string(kPassword) + "\r",
    "dir c:\\files\r",
    " ",
    "copy c:\\files\\hello.txt c:\\data\\copied.txt\r",
    "move c:\\data\\copied.txt c:\\files\r",
    "type c:\\files\\hello.txt\r",
    " ",
    "exit\r",
};

// The demo host's files, made once by the host kit.
const HostSnapshot& DemoHost() {
  // The fixture is gone once the lambda returns; only the in-memory snapshot stays, and callers
  // may keep references to it for the whole test program.
  static const HostSnapshot files = [] {
    HostOptions options;
    options.date = "261222";
    // 600 minutes is 10:00, the time RunSession's FakeClock starts at, and the date above is the
    // clock's day, 22 December 2026. Change them together.
    options.logon_minute = 10 * 60;
    options.node = 1;
    options.speed = 28800;
    options.password = kPassword;
    HostFixture host(options);
    return host.Snapshot();
  }();
  return files;
}

// The one operation to break in a run. Positions count from 1, and an empty position means that
// side never fails, so a Fault with both empty gives the counting run.
struct Fault {
  int port_driver = 0;  // MAIN.CFG's PortDriver: 0 internal, 1 FOSSIL, 2 extended
  std::optional<int> disk_at;
  int disk_errno = EIO;
  std::optional<int> link_at;
  FaultyLink::Fault link_fault = FaultyLink::Fault::kHangUp;
};

// When `returned` is false and `problem` is empty, StartSession came back without throwing
// ProgramEnd, which counts as a failure too.
struct Outcome {
  bool returned = false;  // ended by returning to the host with status 0
  std::string problem;    // anything else that ended it
  int disk_operations = 0;
  int link_operations = 0;
  bool fault_met = false;
  HostSnapshot files;  // relative path -> contents, after the run
};

// Walks the tree depth first and keys each file by its path below the starting directory: DATA,
// then BBS.LOG inside it, gives "DATA/BBS.LOG". Directories get no key of their own. A directory
// that cannot be listed is skipped, and Problems then reports its original files as gone.
void Collect(FakeDisk& disk, const std::string& directory, const std::string& relative,
             HostSnapshot& out) {
  auto entries = disk.List(directory);
  if (entries.is_error()) return;
  for (const DirEntry& entry : entries.value()) {
    const std::string path = directory + "/" + entry.name;
    const std::string name = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.status.is_directory) {
      Collect(disk, path, name, out);
    } else {
      out[name] = disk.Contents(path).value_or("");
    }
  }
}

Outcome RunSession(const Fault& fault) {
  FakeDisk disk;
  disk.AddDirectory("/host");
  for (const auto& [name, contents] : DemoHost()) {
    // The snapshot marks a directory by a trailing slash, which is cut off here: "DATA/" becomes
    // "/host/DATA".
    if (name.ends_with('/')) {
      disk.AddDirectory("/host/" + name.substr(0, name.size() - 1));
    } else {
      disk.AddFile("/host/" + name, contents);
    }
  }
  {
    // Only the port driver differs from the kit's configuration. The span below views `bytes`
    // without copying and takes HostConfig::kSize bytes, so the kit's MAIN.CFG must be at least
    // that long.
    const std::string bytes = DemoHost().at("MAIN.CFG");
    HostConfig config =
        HostConfig::FromBytes(
            std::span(reinterpret_cast<const uint8_t*>(bytes.data()), HostConfig::kSize))
            .release_value();
    config.SetPortDriver(static_cast<int16_t>(fault.port_driver));
    disk.AddFile("/host/MAIN.CFG", std::string(reinterpret_cast<const char*>(config.bytes().data()),
                                               HostConfig::kSize));
  }
  // The program reaches the files through this wrapper, while the setup above and Collect use
  // `disk` directly, so their work is neither counted nor made to fail.
  FaultyDisk faulty_disk(disk);
  DriveMap drives;
  drives.roots['C'] = "/host";
  DosFs fs(faulty_disk, drives, "/host");

  FakeClock clock(LocalTime{2026, 12, 22, 10, 0, 0, 0});
  FakeConsole console;
  FakeWaiter waiter(&clock, &console);
  FakeSpawner spawner;
  MachineProfile machine;
  VirtualPc pc;
  Interpreter interpreter(InterpreterServices{fs, console, clock, spawner, "/bin:/usr/bin"});
  Services services{console, clock, waiter, fs, interpreter, nullptr};
  services.machine = &machine;
  services.pc = &pc;

  Outcome outcome;
  {
    // The inner scope destroys the Node before Collect runs, so the files are examined as they
    // stand after its teardown.
    Node s(services);
    s.CommandTail = "1";
    // Borrowed from the factory below, which gives the ownership away. It stays null if the
    // session never asks for a link, hence the null checks further down.
    FaultyLink* link = nullptr;
    CallerLineSettings settings;
    settings.line = "fd:3";
    // The address is ignored, so the "fd:3" above opens nothing here. The fault is set inside the
    // factory because the link does not exist earlier.
    settings.make_link = [&](const LineAddress&, const LinkOptions&) {
      auto made = std::make_unique<FaultyLink>();
      made->fail_at = fault.link_at;
      made->fault = fault.link_fault;
      link = made.get();
      return std::unique_ptr<Link>(std::move(made));
    };
    WireCallerLine(s, s.port, std::move(settings));
    faulty_disk.fail_at = fault.disk_at;
    faulty_disk.fail_errno = fault.disk_errno;

    size_t next = 0;
    // Types one piece per wait, and only once the previous piece has been read: the first wait
    // gives the password, the next the DIR line. False means nothing was typed, as after a hang-up
    // or at the end of the script.
    waiter.on_wait = [&](Waiter::TimePoint) {
      if (link == nullptr || !link->line.Connected() || !link->line.incoming.empty() ||
          next == kScript.size()) {
        return false;
      }
      link->line.Type(kScript[next++]);
      return true;
    };
    // A session ends by throwing ProgramEnd, and status 0 is the only way `returned` becomes true.
    // The text of other standard exceptions is kept for the report.
    try {
      StartSession(s);
    } catch (const ProgramEnd& end) {
      outcome.returned = end.status == 0;
      if (!outcome.returned) outcome.problem = "status " + std::to_string(end.status);
    } catch (const std::exception& error) {
      outcome.problem = error.what();
    }
    // Read while the Node still exists, since `link` may not outlive it. The totals therefore
    // cover the session but not the teardown, and the sweeps stop at the same point.
    outcome.disk_operations = faulty_disk.operations();
    outcome.link_operations = link != nullptr ? link->operations() : 0;
    outcome.fault_met = faulty_disk.failed() || (link != nullptr && link->failed());
    // The callback refers to `link` and `next`, which end with this scope while the waiter lives
    // on. Clearing the disk fault as well keeps it from striking during teardown.
    waiter.on_wait = nullptr;
    faulty_disk.fail_at.reset();
  }
  Collect(disk, "/host", "", outcome.files);
  return outcome;
}

bool IsLog(const std::string& name) {
  return name == "DATA/BBS.LOG" || name == "DATA/KORVASH.LOG";
}

// What is wrong with the host after a run; empty when it is sound.
std::vector<std::string> Problems(const Outcome& outcome) {
  std::vector<std::string> problems;
  if (!outcome.returned) problems.push_back("did not return to the host: " + outcome.problem);
  const HostSnapshot& before = DemoHost();
  for (const auto& [name, contents] : outcome.files) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a name in the host's root such
    // as MAIN.CFG is taken whole.
    const std::string base = name.substr(name.rfind('/') + 1);
    if (base.ends_with(".TMP") || base.starts_with("~KV")) {
      problems.push_back("temporary file left: " + name);
    }
    if (IsLog(name)) {
      // An empty log passes; otherwise the last line must be complete.
      if (!contents.empty() && !contents.ends_with("\r\n")) {
        problems.push_back("torn last line in " + name);
      }
      // Steps from one CRLF to the next. An unfinished tail ends the loop, having been reported
      // just above.
      size_t start = 0;
      while (start < contents.size()) {
        size_t end = contents.find("\r\n", start);
        if (end == std::string::npos) break;
        const std::string line = contents.substr(start, end - start);
        // A piece of a line with the next one glued to it.
        if (name == "DATA/BBS.LOG" &&
            (!line.starts_with("CH ") || line.find("CH ", 1) != std::string::npos)) {
          problems.push_back("torn line in " + name + ": " + line);
        }
        start = end + 2;
      }
      // Logs may only grow: the old contents must still be the beginning of the new.
      auto old = before.find(name);
      if (old != before.end() && !contents.starts_with(old->second)) {
        problems.push_back(name + " lost lines it held");
      }
    }
    // Zero means the file has no fixed-size records to check. For the other two, a write cut off
    // inside a record leaves a remainder, and a smaller file has lost records; changed bytes
    // within records are allowed.
    const size_t record_size = name == "DATA/userfile.dat" ? UserRecord::kSize
                               : name == "CTL/control.dat" ? NodeRecord::kSize
                                                           : 0;
    if (record_size != 0) {
      if (contents.size() % record_size != 0) problems.push_back("partial record in " + name);
      auto old = before.find(name);
      if (old != before.end() && contents.size() < old->second.size()) {
        problems.push_back(name + " lost records");
      }
    }
  }
  for (const auto& [name, contents] : before) {
    // Directories are passed over because Collect returns files only.
    if (!name.ends_with('/') && !outcome.files.count(name)) {
      problems.push_back("host file gone: " + name);
    }
  }
  const std::string host_log =
      outcome.files.count("DATA/BBS.LOG") ? outcome.files.at("DATA/BBS.LOG") : "";
  const std::string shell_log =
      outcome.files.count("DATA/KORVASH.LOG") ? outcome.files.at("DATA/KORVASH.LOG") : "";
  // Each log is counted by itself, so the same carrier line may stand once in both.
  if (Count(host_log, "Carrier Lost!\r\n") > 1) problems.push_back("Carrier Lost! twice");
  if (Count(host_log, "!!!!!CARRIER LOST!!!!!\r\n") > 1 ||
      Count(shell_log, "!!!!!CARRIER LOST!!!!!\r\n") > 1) {
    problems.push_back("!!!!!CARRIER LOST!!!!! twice");
  }
  return problems;
}

// The sweeps mean something only if the clean session really gets through its script, so this test
// checks the traces the commands leave.
TEST(FaultInjection, TheScriptedSessionRunsItsCourseWithoutFaults) {
  for (int driver : {0, 1, 2}) {
    SCOPED_TRACE("PortDriver " + std::to_string(driver));
    Fault none;
    none.port_driver = driver;
    const Outcome clean = RunSession(none);
    EXPECT_EQ(Problems(clean), std::vector<std::string>{});
    EXPECT_FALSE(clean.fault_met);
    const std::string shell_log =
        clean.files.count("DATA/KORVASH.LOG") ? clean.files.at("DATA/KORVASH.LOG") : std::string();
    EXPECT_THAT(shell_log, ::testing::HasSubstr("   Directory: C:\\FILES\r\n"));
    EXPECT_THAT(shell_log,
                ::testing::HasSubstr("   MOVED    : C:\\DATA\\COPIED.TXT C:\\FILES\r\n"));
    EXPECT_THAT(shell_log, ::testing::HasSubstr("   Typed    : C:\\FILES\\HELLO.TXT\r\n"));
    // Proves two commands at once: COPY made the file in DATA and MOVE brought it here.
    EXPECT_EQ(clean.files.count("FILES/COPIED.TXT"), 1u);
    // A floor against empty sweeps: with a total of 0 the loops below would pass without injecting
    // anything.
    EXPECT_GT(clean.disk_operations, 20);
    EXPECT_GT(clean.link_operations, 20);
    RecordProperty("file_operations_" + std::to_string(driver), clean.disk_operations);
    RecordProperty("line_operations_" + std::to_string(driver), clean.link_operations);
  }
}

// Each port driver reaches the line its own way: every one is run.
TEST(FaultInjection, EveryFileOperationMayFail) {
  for (int driver : {0, 1, 2}) {
    Fault none;
    none.port_driver = driver;
    // Counted per driver, because the number of operations may differ between them. A total of 100
    // means 201 sessions for that driver: this one and 100 for each error.
    const int total = RunSession(none).disk_operations;
    for (int disk_errno : {EIO, ENOSPC}) {
      for (int n = 1; n <= total; ++n) {
        Fault fault = none;
        fault.disk_at = n;
        fault.disk_errno = disk_errno;
        const Outcome outcome = RunSession(fault);
        // EXPECT lets the sweep go on after a failure, and the message names the error, operation
        // and driver needed to repeat that single run.
        EXPECT_EQ(Problems(outcome), std::vector<std::string>{})
            << (disk_errno == EIO ? "EIO" : "ENOSPC") << " at file operation " << n << " of "
            << total << ", PortDriver " << driver;
      }
    }
  }
}

TEST(FaultInjection, TheLineMayBreakAtEveryOperation) {
  for (int driver : {0, 1, 2}) {
    Fault none;
    none.port_driver = driver;
    // Same scheme as the file sweep, with `disk_at` left empty so that the line is the only thing
    // that breaks.
    const int total = RunSession(none).link_operations;
    for (FaultyLink::Fault kind : {FaultyLink::Fault::kHangUp, FaultyLink::Fault::kBrokenPipe}) {
      for (int n = 1; n <= total; ++n) {
        Fault fault = none;
        fault.link_at = n;
        fault.link_fault = kind;
        const Outcome outcome = RunSession(fault);
        EXPECT_EQ(Problems(outcome), std::vector<std::string>{})
            << (kind == FaultyLink::Fault::kHangUp ? "hang-up" : "broken pipe")
            << " at line operation " << n << " of " << total << ", PortDriver " << driver;
      }
    }
  }
}

}  // namespace
}  // namespace korvash::testing
