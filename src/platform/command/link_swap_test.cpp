// A second local user swaps a folder of the drive with a link to a folder
// outside it, over and over, while COPY, MOVE and TYPE go through that
// folder: no file outside may be read, written, made or taken, whenever the
// swap falls.  Each case runs with the kernel's openat2() and again with
// the walk one part at a time that serves a kernel without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "fakes/clock_fake.h"
#include "fakes/console_fake.h"
#include "fakes/no_openat2.h"
#include "fakes/spawn_fake.h"
#include "harness/file_bytes.h"
#include "harness/temp_dir.h"
#include "platform/command/builtin_copy.h"
#include "platform/dos/dos_fs.h"

namespace korvash {
namespace {

const BuiltinCommand kCopyBuiltins[] = {{"copy", CopyBuiltin}, {"move", MoveBuiltin}};

// Every file of a folder tree with its bytes and modification time.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string path = entry.path().string();
    std::string record = entry.is_directory() ? "<dir>" : testing::ReadWhole(path);
    record += " @" + std::to_string(
                         std::filesystem::last_write_time(entry.path()).time_since_epoch().count());
    files[path] = record;
  }
  return files;
}

// A child process that exchanges `a` and `b` in `folder` until it is killed.
pid_t StartSwapper(const std::string& folder, const char* a, const char* b) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY);
    for (;;) (void)::renameat2(dir, a, dir, b, RENAME_EXCHANGE);
  }
  return pid;
}

// Drive C: on a real folder, with COPY and MOVE, looking names up through
// `openat2`.
struct RealDrive {
  RealDrive(const std::string& folder, sys::Openat2Call openat2)
      : disk(MakePosixDisk(openat2)),
        fs(*disk, DriveMap{{{'C', folder}}}, folder),
        interpreter({fs, console, clock, spawner, "/bin"}, kCopyBuiltins) {}

  std::unique_ptr<Disk> disk;
  DosFs fs;
  FakeConsole console;
  FakeClock clock;
  FakeSpawner spawner;
  Interpreter interpreter;
};

struct SwapCase {
  const char* name;
  bool absolute_link;  // the link names the outside folder by its absolute path
};
void PrintTo(const SwapCase& swap, std::ostream* out) {
  *out << swap.name;
}

class LinkSwap : public ::testing::TestWithParam<std::tuple<SwapCase, DiskLookup>> {};

TEST_P(LinkSwap, NoFileOutsideTheDriveIsTouchedOrRead) {
  testing::TempDir temp;
  const std::string drive = temp.Join("drive"), outside = temp.Join("outside");
  std::filesystem::create_directories(drive + "/SUB");
  std::filesystem::create_directories(outside);
  testing::WriteWhole(drive + "/SUB/A.TXT", "inside\r\n");
  testing::WriteWhole(drive + "/IN.TXT", "copied\r\n");
  testing::WriteWhole(outside + "/A.TXT", "outside\r\n");
  testing::WriteWhole(outside + "/B.TXT", "outside B\r\n");
  const auto& [swap, lookup] = GetParam();
  std::filesystem::create_directory_symlink(swap.absolute_link ? outside : "../outside",
                                            drive + "/SWAP");
  const auto before = Snapshot(outside);

  RealDrive c(drive, lookup.openat2);
  DosFs& fs = c.fs;

  const pid_t swapper = StartSwapper(drive, "SUB", "SWAP");
  ASSERT_GT(swapper, 0);
  int rounds = 0, outside_lines = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    ++rounds;
    if (auto text = fs.OpenText("C:\\SUB\\A.TXT"); !text.is_error()) {
      std::string line;
      while (text.value()->Next(line)) outside_lines += line.find("outside") != std::string::npos;
    }
    (void)c.interpreter.Run("copy C:\\IN.TXT C:\\SUB\\NEW.TXT");
    (void)c.interpreter.Run("copy C:\\IN.TXT C:\\SUB\\A.TXT");
    (void)c.interpreter.Run("move C:\\SUB\\B.TXT C:\\B.TXT");
    (void)c.interpreter.Run("copy C:\\SUB C:\\KEPT");
    c.console.written.clear();
  }
  ::kill(swapper, SIGKILL);
  ::waitpid(swapper, nullptr, 0);

  EXPECT_EQ(outside_lines, 0) << "in " << rounds << " rounds";
  EXPECT_EQ(Snapshot(outside), before) << "in " << rounds << " rounds";
  EXPECT_FALSE(std::filesystem::exists(drive + "/B.TXT"));
  for (const auto& entry : std::filesystem::directory_iterator(drive)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(testing::ReadWhole(entry.path().string()).find("outside"), std::string::npos)
          << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, LinkSwap,
                         ::testing::Combine(::testing::Values(SwapCase{"Relative", false},
                                                              SwapCase{"Absolute", true}),
                                            ::testing::ValuesIn(kDiskLookups)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name +
                                  DiskLookupName(std::get<1>(info.param));
                         });

class LinkOnTheDrive : public ::testing::TestWithParam<DiskLookup> {};

// A link that stays on the drive keeps working through the same calls.
TEST_P(LinkOnTheDrive, KeepsWorkingForTypeCopyAndMove) {
  testing::TempDir temp;
  const std::string drive = temp.Join("drive");
  std::filesystem::create_directories(drive + "/REAL");
  testing::WriteWhole(drive + "/REAL/A.TXT", "inside\r\n");
  std::filesystem::create_directory_symlink("REAL", drive + "/REL");
  std::filesystem::create_directory_symlink(drive + "/REAL", drive + "/ABS");
  std::filesystem::create_symlink("REAL/A.TXT", drive + "/A.LNK");

  RealDrive c(drive, GetParam().openat2);
  DosFs& fs = c.fs;
  for (const char* name : {"C:\\REL\\A.TXT", "C:\\ABS\\A.TXT", "C:\\A.LNK"}) {
    auto text = fs.OpenText(name);
    ASSERT_FALSE(text.is_error()) << name << ": " << text.error().message();
    std::string line;
    ASSERT_TRUE(text.value()->Next(line)) << name;
    EXPECT_EQ(line, "inside") << name;
  }
  ASSERT_FALSE(c.interpreter.Run("copy C:\\A.LNK C:\\ABS\\B.TXT").is_error());
  ASSERT_FALSE(c.interpreter.Run("move C:\\REL\\B.TXT C:\\C.TXT").is_error());
  EXPECT_EQ(testing::ReadWhole(drive + "/C.TXT"), "inside\r\n") << c.console.written;
  EXPECT_FALSE(std::filesystem::exists(drive + "/REAL/B.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Links, LinkOnTheDrive, ::testing::ValuesIn(kDiskLookups),
                         [](const auto& info) { return DiskLookupName(info.param); });

}  // namespace
}  // namespace korvash
