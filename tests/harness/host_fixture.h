// A temporary BBS host for end-to-end tests.
//
// The host kit tool writes a demo host (configuration, user file, node
// file, korvash.ctl) into a fresh folder, which the program sees as drive C.
// Beside the host folder the fixture keeps what a run needs and must not
// take from the machine: a home folder, the clock file, and harmless
// stand-ins for the reboot command and the operator's shell that leave a
// marker file a test can look for.  Everything goes when the fixture goes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/temp_dir.h"

namespace korvash::testing {

// The clock-file offset (seconds) that makes the program's clock show this
// local time now.
double ClockOffsetFor(int year, int month, int day, int hour, int minute, int second = 0);

class HostFixture;

struct HostOptions {
  // false: an empty host folder, without running the host kit (for tests of
  // the harness itself).
  bool demo = true;
  // The host kit's options; unset ones take its defaults.
  std::optional<std::string> password;  // --password TEXT
  std::optional<std::string> date;      // --date YYMMDD
  std::optional<int> logon_minute;      // --logon-minute N
  std::optional<int> node;              // --node N
  std::optional<long> speed;            // --speed BPS
};

// The demo's sysop on `node` at 28800 bps, on 12-22-2026 from 10:00.
inline HostOptions RemoteHost(int node = 1) {
  HostOptions demo;
  demo.date = "261222";
  demo.logon_minute = 10 * 60;
  demo.node = node;
  demo.speed = 28800;
  return demo;
}

// Writes a machine file with 400000 bytes of free memory into the host's
// home folder; its path, for KORVASH_MACHINE.
std::string WriteMachineFile(const HostFixture& host);

// What a helper program printed and how it ended.
struct ToolResult {
  int status = -1;  // exit status, 128 + signal when a signal ended it
  std::string out;
  std::string err;
};

using HostSnapshot = std::map<std::string, std::string>;

// What differs between two snapshots, one line per file ("changed MAIN.CFG",
// "new KORVASH.LOG", "removed DATA/BBS.LOG"); empty when they are equal.
std::vector<std::string> SnapshotChanges(const HostSnapshot& before, const HostSnapshot& after);

// Runs a program (no shell) in `directory` and collects its output; a
// program still running after 30 seconds is killed.
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& directory);

class HostFixture {
 public:
  // Throws std::runtime_error when the host cannot be made.
  explicit HostFixture(HostOptions options = {});
  HostFixture(const HostFixture&) = delete;
  HostFixture& operator=(const HostFixture&) = delete;

  // The host folder (drive C and the program's working directory).
  const std::string& host_dir() const { return host_dir_; }
  // What the host kit reported: the sysop's name and the password.
  const std::string& sysop() const { return sysop_; }
  const std::string& password() const { return password_; }

  const std::string& home_dir() const { return home_dir_; }
  const std::string& clock_file() const { return clock_file_; }
  // KORVASH_DRIVES for this host.
  std::string drives() const { return "C=" + host_dir_; }
  // A KORVASH_REBOOT command line that appends a line to reboot_marker().
  std::string reboot_command() const;
  const std::string& reboot_marker() const { return reboot_marker_; }
  bool rebooted() const;
  // A SHELL program that appends a line to shell_marker() and ends.
  const std::string& shell_program() const { return shell_program_; }
  const std::string& shell_marker() const { return shell_marker_; }
  bool shell_ran() const;

  // The program's clock: the offset from the system clock in seconds,
  // written to a new file and renamed into place as the program does.
  void SetClockOffset(double seconds);
  void AdvanceClock(double seconds) { SetClockOffset(clock_offset_ + seconds); }
  double clock_offset() const { return clock_offset_; }

  // korvash-hostkit set FILE --record N FIELD=VALUE...; FILE is relative to
  // the host folder.  Throws when the tool fails.
  void SetRecord(const std::string& file, int record, const std::vector<std::string>& fields);

  // The contents of a host file; the parts of `relative` ('/'-separated) are
  // found without regard to letter case, as the program finds them.
  std::optional<std::string> ReadHostFile(const std::string& relative) const;
  // Every file under the host folder (relative path -> contents), to show
  // that a run changed nothing.
  HostSnapshot Snapshot() const;

 private:
  TempDir temp_;
  std::string host_dir_;
  std::string home_dir_;
  std::string clock_file_;
  std::string reboot_marker_;
  std::string shell_program_;
  std::string shell_marker_;
  std::string sysop_;
  std::string password_;
  double clock_offset_ = 0;
};

}  // namespace korvash::testing
