/*
 * Checks how the host facts are read, first from in-memory files and then on the machine that runs
 * the tests. The fake host maps paths to texts and directories to names, so a test lays out a
 * system, calls ReadHostFacts and compares the result with figures worked out by hand. A path that
 * was not put there stands for a file the system lacks. The tests on the real host can only check
 * bounds, because its figures differ from machine to machine. They also cover which paths the real
 * host refuses to read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "fakes/machine_host_fake.h"
#include "harness/temp_dir.h"
#include "platform/pc/machine_profile.h"

namespace korvash {
namespace {

using ::testing::HasSubstr;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

// A host as a hybrid cgroup system shows it: the memory controller on v1
// two levels down, the unified hierarchy beside it.
FakeMachineHost HybridHost() {
  // Returned by value, so a test can change its copy without touching another's.
  FakeMachineHost h;
  h.files["/proc/meminfo"] =
      "MemTotal:       24680652 kB\nMemFree:         1000000 kB\n"
      "MemAvailable:   24406576 kB\nBuffers:           12 kB\n";
  h.files["/proc/self/status"] = "Name:\tkorvash\nVmPeak:\t    9000 kB\nVmSize:\t    8192 kB\n";
  h.files["/proc/self/cgroup"] = "9:name=systemd:/\n4:memory:/api/node7\n3:cpuset:/\n0::/svc\n";
  h.files["/proc/self/mountinfo"] =
      "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
      "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n"
      "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime shared:9 - cgroup2 cgroup2 rw\n";
  const std::string v1 = "/sys/fs/cgroup/memory";
  // So large that this level always leaves more room than the two below it and never decides the
  // result.
  h.files[v1 + "/memory.limit_in_bytes"] = "9223372036854771712\n";
  h.files[v1 + "/memory.usage_in_bytes"] = "55709696\n";
  h.files[v1 + "/api/memory.limit_in_bytes"] = "1073741824\n";  // 1 GiB for the service
  h.files[v1 + "/api/memory.usage_in_bytes"] = "1000000000\n";
  // Leaves 529612800 bytes, more than the 73741824 of the level above, so a reader that stopped at
  // the process's own cgroup would get the wrong answer.
  h.files[v1 + "/api/node7/memory.limit_in_bytes"] = "536870912\n";  // 512 MiB for the node
  h.files[v1 + "/api/node7/memory.usage_in_bytes"] = "7258112\n";
  // No number, so the unified side adds no limit and version 1 alone decides.
  h.files["/sys/fs/cgroup/unified/svc/memory.max"] = "max\n";
  h.files["/sys/fs/cgroup/unified/svc/memory.current"] = "4096\n";
  // "ttyS" has no digits and "ttySx" a letter in their place, so neither is a numbered port.
  h.directories["/sys/class/tty"] = {"console", "tty0", "ttyS0", "ttyS1",   "ttyS2",
                                     "ttyS3",   "ttyS", "ttySx", "ttyUSB0", "pts"};
  h.files["/sys/class/tty/ttyS0/type"] = "4\n";
  // Type 0 keeps ttyS1 out of the count, which leaves ttyS0 and ttyS2.
  h.files["/sys/class/tty/ttyS1/type"] = "0\n";
  h.files["/sys/class/tty/ttyS2/type"] = "16\n";
  // ttyS3 has no type file; ttyUSB0 is no UART of the PC's.
  h.files["/sys/class/tty/ttyUSB0/type"] = "4\n";
  h.directories["/sys/class/ppdev"] = {"parport0"};
  // parport0 is here a second time and must count once; lp0 has another prefix. The result is 2.
  h.directories["/sys/bus/parport/devices"] = {"parport0", "parport1", "lp0"};
  h.directories["/sys/block"] = {"fd0", "loop0", "vda", "fd1"};
  h.files["/sys/class/dmi/id/bios_date"] = "04/01/2014\n";
  return h;
}

TEST(ReadHostFacts, ReadsEveryFactFromProcAndSys) {
  FakeMachineHost host = HybridHost();
  host.address_space_limit = 64 * kMiB;
  HostFacts f = ReadHostFacts(host);
  EXPECT_EQ(f.memory_total_bytes, 24680652 * kKiB);
  EXPECT_EQ(f.memory_available_bytes, 24406576 * kKiB);
  // The tightest level of the hierarchy: the service has 73741824 left.
  EXPECT_EQ(f.cgroup_room_bytes, 1073741824u - 1000000000u);
  // The process already uses 8 MiB of its 64, so 56 MiB are left.
  EXPECT_EQ(f.address_space_room_bytes, 64 * kMiB - 8192 * kKiB);
  EXPECT_EQ(f.serial_ports, 2);
  EXPECT_EQ(f.parallel_ports, 2);
  EXPECT_EQ(f.floppy_drives, 2);
  BiosDateArea date;
  std::string_view want = "04/01/14";
  std::copy(want.begin(), want.end(), date.begin());
  EXPECT_EQ(f.bios_date, date);
}

TEST(ReadHostFacts, UnifiedHierarchyLimitsAndMountRoots) {
  FakeMachineHost host;
  host.files["/proc/self/cgroup"] = "0::/user.slice/session-3.scope\n";
  host.files["/proc/self/mountinfo"] =
      "30 24 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
  const std::string root = "/sys/fs/cgroup";
  host.files[root + "/user.slice/memory.max"] = "104857600\n";
  host.files[root + "/user.slice/memory.current"] = "4857600\n";
  host.files[root + "/user.slice/session-3.scope/memory.max"] = "max\n";
  host.files[root + "/user.slice/session-3.scope/memory.current"] = "1000\n";
  // The session's own level says "max" and sets nothing. The walk then reaches user.slice, where
  // 104857600 - 4857600 is left.
  EXPECT_EQ(ReadHostFacts(host).cgroup_room_bytes, 100000000u);

  // Over its limit: no room at all.
  host.files[root + "/user.slice/memory.current"] = "104857601\n";
  EXPECT_EQ(ReadHostFacts(host).cgroup_room_bytes, 0u);

  // A container that sees only its own part of the hierarchy, mounted with
  // that part as the root.
  FakeMachineHost box;
  // The path equals the root of the mount, so nothing remains of it and the files are looked for
  // at the mount point itself: 2000 - 500 = 1500.
  box.files["/proc/self/cgroup"] = "0::/docker/abc\n";
  box.files["/proc/self/mountinfo"] =
      "30 24 0:26 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n";
  box.files["/sys/fs/cgroup/memory.max"] = "2000\n";
  box.files["/sys/fs/cgroup/memory.current"] = "500\n";
  EXPECT_EQ(ReadHostFacts(box).cgroup_room_bytes, 1500u);
}

TEST(ReadHostFacts, AnEmptyHostTellsNothing) {
  FakeMachineHost host;
  // No file, no directory and no address space limit: every fact must keep its default.
  EXPECT_EQ(ReadHostFacts(host), HostFacts{});

  // Files that do not hold what they should are ignored, not misread.
  host.files["/proc/meminfo"] = "MemTotal: lots kB\nMemFree: 100 kB\n";
  // Ten characters like a proper date, but without slashes at the third and sixth place.
  host.files["/sys/class/dmi/id/bios_date"] = "2014-04-01\n";
  // The first line has no colons and is skipped. The second climbs with "..", so no directory is
  // made from it, although the usual mount places are assumed when mountinfo is missing.
  host.files["/proc/self/cgroup"] = "garbage\n0::/../../etc\n";
  host.address_space_limit = 1000;
  HostFacts f = ReadHostFacts(host);
  EXPECT_FALSE(f.memory_total_bytes.has_value());
  EXPECT_EQ(f.memory_available_bytes, 100 * kKiB);  // MemFree on kernels without MemAvailable
  EXPECT_FALSE(f.bios_date.has_value());
  EXPECT_FALSE(f.cgroup_room_bytes.has_value());
  EXPECT_EQ(f.address_space_room_bytes, 1000u);  // VmSize unknown: the limit itself
}

// --- the real host ---

TEST(PosixMachineHost, ReadsThisMachineQuicklyAndPlausibly) {
  auto host = MakePosixMachineHost();
  auto start = std::chrono::steady_clock::now();
  HostFacts f = ReadHostFacts(*host);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_LT(elapsed, std::chrono::milliseconds(10));

  ASSERT_TRUE(f.memory_total_bytes.has_value());
  EXPECT_GT(*f.memory_total_bytes, 16 * kMiB);
  ASSERT_TRUE(f.memory_available_bytes.has_value());
  EXPECT_LE(*f.memory_available_bytes, *f.memory_total_bytes);
  EXPECT_GE(f.serial_ports, 0);
  EXPECT_LE(f.serial_ports, 256);
  EXPECT_GE(f.floppy_drives, 0);

  // With an empty machine file the conventional memory is the default 640 KB, which caps the free
  // figure.
  MachineProfile p = MergeMachineProfile(MachineFile{}, f);
  // This machine has far more than the modelled PC's 640 KB to spare.
  EXPECT_EQ(p.free_memory, 640u * 1024);
  EXPECT_LE(p.free_memory, *f.memory_available_bytes);
}

TEST(PosixMachineHost, OpensRegularFilesOnly) {
  auto host = MakePosixMachineHost();
  testing::TempDir dir;

  // Opening this device would succeed, so the error shows that the kind of file is checked.
  auto device = host->ReadTextFile("/dev/null");
  ASSERT_TRUE(device.is_error());
  EXPECT_EQ(device.error().message(), "/dev/null: not a regular file");
  auto folder = host->ReadTextFile(dir.path());
  ASSERT_TRUE(folder.is_error());
  EXPECT_EQ(folder.error().message(), dir.path() + ": not a regular file");

  std::string small = dir.Join("machine");
  std::ofstream(small) << "cpu = 8088\n";
  EXPECT_EQ(host->ReadTextFile(small).value(), "cpu = 8088\n");

  std::string big = dir.Join("big");
  // One byte over the limit, the smallest size that is refused; a file of exactly kMaxTextFile
  // bytes still passes.
  std::ofstream(big) << std::string(MachineHost::kMaxTextFile + 1, '#');
  auto too_big = host->ReadTextFile(big);
  ASSERT_TRUE(too_big.is_error());
  EXPECT_THAT(too_big.error().message(), HasSubstr("larger than 1 MiB"));

  auto names = host->ListNames(dir.path());
  ASSERT_FALSE(names.is_error());
  // Just the two files made above, so "." and ".." are not among the names.
  EXPECT_EQ(names.value().size(), 2u);
}

}  // namespace
}  // namespace korvash
