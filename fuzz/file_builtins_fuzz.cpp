// The interpreter's DIR, COPY and MOVE on a small fake disk: any command
// tail must run without fault, DIR must change nothing, and no copy may
// leave its half-written file behind.  The first byte chooses the command.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "fakes/clock_fake.h"
#include "fakes/console_fake.h"
#include "fakes/disk_fake.h"
#include "fakes/spawn_fake.h"
#include "platform/command/builtin_copy.h"
#include "platform/command/builtin_dir.h"
#include "platform/command/interpreter.h"
#include "platform/dos/dos_fs.h"

namespace {

using korvash::DirEntry;
using korvash::FakeDisk;

void Walk(FakeDisk& disk, const std::string& directory, std::map<std::string, std::string>& out) {
  auto listed = disk.List(directory);
  if (listed.is_error()) return;
  for (const DirEntry& entry : listed.value()) {
    std::string path = (directory == "/" ? "/" : directory + "/") + entry.name;
    out[path] = entry.status.is_directory ? std::string("<dir>") : *disk.Contents(path);
    if (entry.status.is_directory) Walk(disk, path, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kCommands[] = {"dir ", "copy ", "move "};
  const int choice = data[0] % 3;
  std::string_view tail(reinterpret_cast<const char*>(data + 1), size - 1);

  FakeDisk disk;
  disk.AddFile("/host/A.TXT", "alpha\r\n");
  disk.AddFile("/host/a.txt", "lower\r\n");
  disk.AddFile("/host/DATA/BBS.LOG", "log");
  disk.AddFile("/host/DATA/Long File Name.text", "long");
  disk.AddDirectory("/host/SUB/DEEP");
  disk.AddFile("/other/B.BIN", std::string("\0\x03\xff", 3));
  disk.SetFreeSpace(64);
  korvash::DriveMap drives;
  drives.roots['C'] = "/host";
  drives.roots['D'] = "/other";
  korvash::DosFs fs(disk, drives, "/host/SUB");
  korvash::FakeConsole console;
  korvash::FakeClock clock;
  korvash::FakeSpawner spawner;
  korvash::Interpreter interpreter({fs, console, clock, spawner, "/bin"});

  std::map<std::string, std::string> before, after;
  if (choice == 0) Walk(disk, "/", before);  // only DIR must leave the disk as it was
  (void)interpreter.Run(std::string(kCommands[choice]) + std::string(tail));
  Walk(disk, "/", after);
  if (choice == 0 && before != after) std::abort();
  static const std::string kTempNames[] = {korvash::CopyTempName(0), korvash::CopyTempName(1),
                                           korvash::CopyTempName(2)};
  for (const auto& [path, contents] : after) {
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    for (const std::string& temp : kTempNames) {
      if (name == temp) std::abort();
    }
  }
  if (!spawner.runs().empty()) std::abort();

  // The pure helpers on the same bytes.
  std::string text(tail);
  size_t blank = text.find(' ');
  if (blank != std::string::npos) {
    (void)korvash::ApplyDosNamePattern(text.substr(0, blank), text.substr(blank + 1));
  }
  (void)korvash::IsDosShortName(text);
  korvash::DirListing listing;
  listing.entries.push_back({text, false, static_cast<int64_t>(size), {}});
  listing.entries.push_back({text + "x", true, 0, {}});
  std::string shown = korvash::FormatDirListing(listing);
  // A host name's control bytes never break a line of the listing.
  size_t lines = 0;
  for (char c : shown) lines += c == '\n';
  if (lines != 8) std::abort();
  return 0;
}
