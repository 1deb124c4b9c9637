/*
 * Checks two parts of the file layer against tables: how a deadline becomes a poll timeout, and
 * how a path is opened without leaving a given directory. The second test builds a small tree of
 * files and symbolic links in a temporary directory, opens each path through sys::OpenBeneath, and
 * compares either the error number or the identity of what was opened. It runs once for each
 * lookup in kDiskLookups, with a fresh tree each time, so files made by one run do not disturb the
 * next.
 */
#include "platform/posix/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/no_openat2.h"
#include "harness/temp_dir.h"

namespace korvash {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A deadline that is now or past gives 0. A part of a millisecond counts as a whole one, so 1200us
// gives 2, where 1 would wake the caller 200us early. 72 hours would be 259,200,000 ms but is
// capped at 86,400,000, one day. time_point::max() stands for no deadline and gives -1, poll()'s
// endless wait.
TEST(Poll, TimeoutRoundsUpSoThatNoWaitEndsEarly) {
  Steady::time_point now = Steady::now();
  struct {
    Steady::time_point deadline;
    int ms;
  } cases[] = {
      {now, 0},
      {now - 5s, 0},
      {now + 1ns, 1},
      {now + 1ms, 1},
      {now + 1200us, 2},
      {now + 2s, 2000},
      {now + std::chrono::hours(72), 86'400'000},
      {Steady::time_point::max(), -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sys::PollTimeoutMs(now, c.deadline), c.ms);
  }
}

// The same table with the kernel's openat2() and with the walk one part at
// a time that serves a kernel without it: both keep every step beneath the
// directory, follow the links that stay there and honour the flags alike.
class OpenBeneath : public ::testing::TestWithParam<DiskLookup> {};
INSTANTIATE_TEST_SUITE_P(Lookups, OpenBeneath, ::testing::ValuesIn(kDiskLookups),
                         [](const auto& info) { return DiskLookupName(info.param); });

TEST_P(OpenBeneath, KeepsEveryStepBeneathTheDirectory) {
  namespace fs = std::filesystem;
  korvash::testing::TempDir temp;
  const std::string root = temp.Join("root");
  fs::create_directories(root + "/dir");
  fs::create_directories(temp.Join("outside"));
  std::ofstream(root + "/dir/file.txt") << "in";
  std::ofstream(temp.Join("outside/secret")) << "out";
  // Both "rel" and "abs" lead to root/dir, one by a relative and one by an absolute target, while
  // "out" and "absout" leave the root in the same two ways.
  fs::create_directory_symlink("dir", root + "/rel");
  fs::create_directory_symlink(root + "/dir", root + "/abs");
  fs::create_directory_symlink("../outside", root + "/out");
  fs::create_directory_symlink(temp.Join("outside"), root + "/absout");
  // Resolved from root/dir, where the link stands, "../.." is the parent of root, so following it
  // escapes although the link itself lies inside.
  fs::create_directory_symlink("../..", root + "/dir/up");
  fs::create_symlink("loop2", root + "/loop1");
  fs::create_symlink("loop1", root + "/loop2");
  fs::create_symlink("dir/file.txt", root + "/flink");
  // The two dangling links need different targets: opening "dangling2" creates dir/other.txt,
  // while dir/new.txt must still be absent at the end.
  fs::create_symlink("dir/new.txt", root + "/dangling");
  fs::create_symlink("dir/other.txt", root + "/dangling2");
  const int dir = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  // Device and inode together identify a file whatever name or link led to it, so the test
  // compares these and not paths.
  auto identity = [](const struct stat& st) { return std::make_pair(st.st_dev, st.st_ino); };
  auto stat_of = [&](const std::string& path, bool follow) {
    struct stat st;
    EXPECT_EQ(follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), 0) << path;
    return identity(st);
  };

  struct Case {
    const char* path;
    int flags;
    int error;           // 0: opened
    const char* opened;  // then what it opened, below root ("" the root; a
                         // trailing '@' the link itself)
  } cases[] = {
      {"dir/file.txt", O_RDONLY, 0, "dir/file.txt"},
      {"rel/file.txt", O_RDONLY, 0, "dir/file.txt"},
      {"abs/file.txt", O_RDONLY, 0, "dir/file.txt"},  // absolute, below the root's name
      {"./dir/../dir//file.txt", O_RDONLY, 0, "dir/file.txt"},
      {"flink", O_RDONLY, 0, "dir/file.txt"},
      {"flink", O_PATH, 0, "dir/file.txt"},
      {"flink", O_PATH | O_NOFOLLOW, 0, "flink@"},
      {"flink", O_RDONLY | O_NOFOLLOW, ELOOP, nullptr},
      {"rel", O_RDONLY | O_DIRECTORY, 0, "dir"},
      {"", O_PATH | O_DIRECTORY, 0, ""},
      {"dir/up", O_PATH, EXDEV, nullptr},
      {"out/secret", O_RDONLY, EXDEV, nullptr},
      {"absout/secret", O_RDONLY, EXDEV, nullptr},
      {"dir/up/outside/secret", O_RDONLY, EXDEV, nullptr},
      {"../outside/secret", O_RDONLY, EXDEV, nullptr},
      {"out/new.txt", O_WRONLY | O_CREAT, EXDEV, nullptr},
      {"loop1", O_RDONLY, ELOOP, nullptr},
      {"dir/file.txt/x", O_RDONLY, ENOTDIR, nullptr},
      {"missing/x", O_RDONLY, ENOENT, nullptr},
      {"dangling", O_WRONLY | O_CREAT | O_EXCL, EEXIST, nullptr},
      {"dangling2", O_WRONLY | O_CREAT, 0, "dir/other.txt"},  // made where the link says
      {"dir/made.txt", O_WRONLY | O_CREAT | O_EXCL, 0, "dir/made.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " flags " + std::to_string(c.flags));
    // The mode 0600 matters only to the cases with O_CREAT.
    auto opened = sys::OpenBeneath(dir, c.path, c.flags, 0600, {root}, GetParam().openat2);
    if (c.error != 0) {
      ASSERT_TRUE(opened.is_error());
      EXPECT_EQ(opened.error().sys_errno(), c.error) << opened.error().message();
      continue;
    }
    ASSERT_FALSE(opened.is_error()) << opened.error().message();
    struct stat st;
    ASSERT_EQ(::fstat(opened.value(), &st), 0);
    ::close(opened.value());
    std::string expected = c.opened;
    // For example "flink@" becomes "flink" with link set, so stat_of uses lstat() and expects the
    // link's own inode. Without the mark, stat() follows links.
    const bool link = !expected.empty() && expected.back() == '@';
    if (link) expected.pop_back();
    EXPECT_EQ(identity(st), stat_of(expected.empty() ? root : root + "/" + expected, !link));
  }
  // An error alone does not prove that nothing was created on the way. These two look for files
  // left by the refused O_CREAT cases, "out/new.txt" and "dangling".
  EXPECT_FALSE(fs::exists(temp.Join("outside/new.txt")));
  EXPECT_FALSE(fs::exists(root + "/dir/new.txt"));
  ::close(dir);
}

}  // namespace
}  // namespace korvash
