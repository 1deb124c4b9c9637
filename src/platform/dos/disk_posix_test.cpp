// The Disk contract, run on the real file system and on FakeDisk alike, and
// then what only the real one can show: single writes under a file-size
// limit, the umask, FIFOs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "fakes/disk_fake.h"
#include "harness/temp_dir.h"
#include "platform/dos/disk.h"

namespace korvash {
namespace {

// The span points into the caller's text without copying it, so the text has to outlive the disk
// call it is handed to; literals and locals of the test do.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A disk with an empty directory `base` to work in, and a way to set up and
// look at files behind the disk's back.
class DiskWorld {
 public:
  // DiskContract deletes its world through a DiskWorld pointer, which needs a virtual destructor.
  virtual ~DiskWorld() = default;
  virtual Disk& disk() = 0;
  virtual std::string base() = 0;
  virtual void Put(const std::string& path, std::string_view contents) = 0;
  virtual void MakeDir(const std::string& path) = 0;
  // A missing file gives nullopt and an empty one gives "", so a test can tell a removed file from
  // one that Touch() has just made.
  virtual std::optional<std::string> Get(const std::string& path) = 0;
};

class PosixWorld final : public DiskWorld {
 public:
  // temp_ is declared before disk_ and so is built first and destroyed last: the directory object
  // outlives the disk that works in it.
  PosixWorld() : disk_(MakePosixDisk()) {}
  Disk& disk() override { return *disk_; }
  std::string base() override { return temp_.path(); }
  void Put(const std::string& path, std::string_view contents) override {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // contents are in the file when Put() returns.
    std::ofstream(path, std::ios::binary) << contents;
  }
  void MakeDir(const std::string& path) override { std::filesystem::create_directories(path); }
  std::optional<std::string> Get(const std::string& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Stream buffer iterators hand over the raw bytes, white space and zeros included; the {} is
    // the end-of-stream iterator.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  testing::TempDir temp_;
  std::unique_ptr<Disk> disk_;
};

class FakeWorld final : public DiskWorld {
 public:
  FakeWorld() { disk_.AddDirectory("/work"); }
  Disk& disk() override { return disk_; }
  std::string base() override { return "/work"; }
  void Put(const std::string& path, std::string_view contents) override {
    disk_.AddFile(path, contents);
  }
  void MakeDir(const std::string& path) override { disk_.AddDirectory(path); }
  std::optional<std::string> Get(const std::string& path) override { return disk_.Contents(path); }

 private:
  FakeDisk disk_;
};

enum class DiskKind { kPosix, kFake };

// GoogleTest builds a new fixture for each test and each parameter, so every case starts with an
// empty base directory and sees no files of another.
class DiskContract : public ::testing::TestWithParam<DiskKind> {
 protected:
  void SetUp() override {
    if (GetParam() == DiskKind::kPosix) {
      world_ = std::make_unique<PosixWorld>();
    } else {
      world_ = std::make_unique<FakeWorld>();
    }
    base_ = world_->base();
  }
  Disk& disk() { return world_->disk(); }
  std::string At(const std::string& relative) { return base_ + "/" + relative; }

  std::unique_ptr<DiskWorld> world_;
  std::string base_;
};

// PosixDisk reaches these classes in two ways. ENOENT is split by Classify(), which looks at the
// parent: base_ is there for "missing", while "nodir" is not for "nodir/missing". For
// "file/missing" the system gives ENOTDIR, which Classify() passes on as it came.
TEST_P(DiskContract, MissingPartsCarryTheDosClassAndTheCall) {
  world_->Put(At("file"), "x");
  struct Case {
    std::string relative;
    DosError dos;
    std::string reason;
  };
  const Case cases[] = {
      {"missing", DosError::kFileNotFound, "No such file or directory"},
      {"nodir/missing", DosError::kPathNotFound, "No such file or directory"},
      {"file/missing", DosError::kPathNotFound, "Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    std::string path = At(c.relative);
    auto st = disk().Stat(path);
    ASSERT_TRUE(st.is_error());
    EXPECT_EQ(st.error().dos(), c.dos);
    // The text names the call and the whole path. It has to survive reclassification too:
    // Classify() changes the DOS class but keeps the message.
    EXPECT_EQ(st.error().message(), "stat " + path + ": " + c.reason);
    auto read = disk().OpenRead(path);
    ASSERT_TRUE(read.is_error());
    EXPECT_EQ(read.error().dos(), c.dos);
    EXPECT_EQ(read.error().message(), "open " + path + ": " + c.reason);
    auto removed = disk().Remove(path);
    ASSERT_TRUE(removed.is_error());
    EXPECT_EQ(removed.error().dos(), c.dos);
  }
  // Creating in a missing directory is a missing path, not a missing file.
  auto touched = disk().Touch(At("nodir/new"));
  ASSERT_TRUE(touched.is_error());
  EXPECT_EQ(touched.error().dos(), DosError::kPathNotFound);
  auto listed = disk().List(At("nodir/deeper"));
  ASSERT_TRUE(listed.is_error());
  EXPECT_EQ(listed.error().dos(), DosError::kPathNotFound);
  // Here the parent is base_, which exists, so the same call now gives the file class instead of
  // the path class.
  listed = disk().List(At("missing"));
  ASSERT_TRUE(listed.is_error());
  EXPECT_EQ(listed.error().dos(), DosError::kFileNotFound);
}

TEST_P(DiskContract, ARecordWriteChangesOnlyItsOwnBytes) {
  world_->Put(At("rec.dat"), "AAAABBBBCCCC");
  // The record covers bytes 4 to 7. The file must be opened without truncation, or the bytes
  // around the record would be lost.
  ASSERT_FALSE(disk().WriteAt(At("rec.dat"), 4, Bytes("bbbb")).is_error());
  EXPECT_EQ(world_->Get(At("rec.dat")), "AAAAbbbbCCCC");

  // Past the end: the gap reads as zeros, nothing else moves.
  ASSERT_FALSE(disk().WriteAt(At("rec.dat"), 16, Bytes("EEEE")).is_error());
  // 12 old bytes, a gap of 4 and 4 new ones make 20. The length is given because a string built
  // from the bare literal would end at the first zero byte.
  EXPECT_EQ(world_->Get(At("rec.dat")), std::string("AAAAbbbbCCCC\0\0\0\0EEEE", 20));

  // A missing file is created.
  ASSERT_FALSE(disk().WriteAt(At("new.dat"), 0, Bytes("N")).is_error());
  EXPECT_EQ(world_->Get(At("new.dat")), "N");

  uint8_t out[8];
  // 8 bytes are asked for at offset 14 of a 20-byte file, so 6 come back: the last two zeros of
  // the gap and the four E's.
  auto n = disk().ReadAt(At("rec.dat"), 14, out);
  ASSERT_FALSE(n.is_error());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n.value()), std::string("\0\0EEEE", 6));
  // Reading past the end is a success with a count of 0, so callers have to look at the count to
  // notice it.
  n = disk().ReadAt(At("rec.dat"), 100, out);
  ASSERT_FALSE(n.is_error());
  EXPECT_EQ(n.value(), 0u);
  EXPECT_TRUE(disk().WriteAt(At("rec.dat"), -1, Bytes("x")).is_error());
}

TEST_P(DiskContract, ADirectoryIsNeverOpenedAsAFile) {
  world_->MakeDir(At("dir"));
  std::string dir = At("dir");
  uint8_t out[4];
  auto read_at = disk().ReadAt(dir, 0, out);
  ASSERT_TRUE(read_at.is_error());
  EXPECT_EQ(read_at.error().dos(), DosError::kAccessDenied);
  // The message says "open", not "read": PosixDisk can open a directory read-only, but
  // OpenRegular() then finds out with fstat and refuses before any read.
  EXPECT_EQ(read_at.error().message(), "open " + dir + ": Is a directory");
  EXPECT_EQ(disk().OpenRead(dir).error().dos(), DosError::kAccessDenied);
  EXPECT_EQ(disk().OpenWrite(dir, false).error().dos(), DosError::kAccessDenied);
  EXPECT_EQ(disk().AppendLine(dir, Bytes("x")).error().dos(), DosError::kAccessDenied);
  EXPECT_EQ(disk().Touch(dir).error().dos(), DosError::kAccessDenied);
  EXPECT_EQ(disk().Remove(dir).error().dos(), DosError::kAccessDenied);
  auto st = disk().Stat(dir);
  ASSERT_FALSE(st.is_error());
  EXPECT_TRUE(st.value().is_directory);
  // A host directory usually has a nonzero st_size; StatusOf() reports 0 instead, so both disks
  // give the same answer.
  EXPECT_EQ(st.value().size, 0);
}

TEST_P(DiskContract, AppendTouchRemoveAndRename) {
  std::string log = At("LOG.TXT");
  ASSERT_FALSE(disk().AppendLine(log, Bytes("one\r\n")).is_error());
  ASSERT_FALSE(disk().AppendLine(log, Bytes("two\r\n")).is_error());
  EXPECT_EQ(world_->Get(log), "one\r\ntwo\r\n");

  ASSERT_FALSE(disk().Touch(log).is_error());
  EXPECT_EQ(world_->Get(log), "one\r\ntwo\r\n");
  ASSERT_FALSE(disk().Touch(At("EMPTY")).is_error());
  EXPECT_EQ(world_->Get(At("EMPTY")), "");

  // The target exists already: Rename() replaces it, as POSIX rename() does, and the old name is
  // gone.
  ASSERT_FALSE(disk().Rename(log, At("EMPTY")).is_error());
  EXPECT_EQ(world_->Get(At("EMPTY")), "one\r\ntwo\r\n");
  EXPECT_FALSE(world_->Get(log).has_value());
  // The source is now missing. PosixDisk::Rename() checks this with a Stat of `from` and
  // classifies by that path, whose parent exists, hence the file class.
  auto renamed = disk().Rename(log, At("other"));
  ASSERT_TRUE(renamed.is_error());
  EXPECT_EQ(renamed.error().dos(), DosError::kFileNotFound);
  EXPECT_EQ(renamed.error().message(),
            "rename " + log + " to " + At("other") + ": No such file or directory");

  ASSERT_FALSE(disk().Remove(At("EMPTY")).is_error());
  EXPECT_FALSE(world_->Get(At("EMPTY")).has_value());
  EXPECT_EQ(disk().Remove(At("EMPTY")).error().dos(), DosError::kFileNotFound);
}

TEST_P(DiskContract, ListIsSortedAndCarriesSizes) {
  world_->Put(At("b.txt"), "12345");
  world_->Put(At("B.TXT"), "1");
  world_->MakeDir(At("a"));
  auto entries = disk().List(base_);
  ASSERT_FALSE(entries.is_error());
  ASSERT_EQ(entries.value().size(), 3u);
  // Byte order puts 'B' (0x42) before 'a' (0x61) and 'b' (0x62). The two names that differ in case
  // alone are separate files and both must be listed.
  EXPECT_EQ(entries.value()[0].name, "B.TXT");
  EXPECT_EQ(entries.value()[1].name, "a");
  EXPECT_TRUE(entries.value()[1].status.is_directory);
  EXPECT_EQ(entries.value()[2].name, "b.txt");
  EXPECT_EQ(entries.value()[2].status.size, 5);
  EXPECT_EQ(disk().List(At("b.txt")).error().dos(), DosError::kPathNotFound);
}

TEST_P(DiskContract, StreamsCarryLargeFilesWhole) {
  std::string data;
  // The i / 251 term keeps the pattern from repeating every 256 bytes. Bytes 65536 apart differ by
  // 5 or 6 modulo 256, so a lost or doubled buffer load changes the result.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>((i * 7 + i / 251) & 0xFF);
  auto out = disk().OpenWrite(At("big"), false);
  ASSERT_FALSE(out.is_error());
  // Pieces of odd sizes, one bigger than the buffer.
  size_t pieces[] = {1, 70000, 13, 65536, 4096};
  size_t at = 0;
  // In PosixWriteStream the pieces of 70000 and 65536 each force a flush of what is waiting and
  // then go straight to the file; the small ones are collected in the buffer.
  for (size_t i = 0; at < data.size(); ++i) {
    size_t n = std::min(pieces[i % 5], data.size() - at);
    ASSERT_FALSE(out.value()->Write(Bytes(std::string_view(data).substr(at, n))).is_error());
    at += n;
  }
  // The last pieces, 4096 + 1 + 60353 = 64450 bytes, still fit in PosixWriteStream's buffer, so
  // they reach the file at Close() and the contents can be compared after it, not before.
  ASSERT_FALSE(out.value()->Close().is_error());
  EXPECT_EQ(world_->Get(At("big")), data);

  auto in = disk().OpenRead(At("big"));
  ASSERT_FALSE(in.is_error());
  std::string back;
  std::vector<uint8_t> buffer(100000);
  for (size_t i = 0;; ++i) {
    // A small read makes PosixReadStream fill its buffer; the large one after it gets what is left
    // there, at most 65536 - 777 = 64759 bytes. A count below the request is therefore no end of
    // file, and the loop stops at 0 alone.
    size_t want = i % 2 == 0 ? 777 : buffer.size();
    auto n = in.value()->Read(std::span<uint8_t>(buffer.data(), want));
    ASSERT_FALSE(n.is_error());
    if (n.value() == 0) break;
    back.append(reinterpret_cast<char*>(buffer.data()), n.value());
  }
  EXPECT_EQ(back, data);

  // Truncating and appending opens.
  out = disk().OpenWrite(At("big"), false);
  ASSERT_FALSE(out.value()->Write(Bytes("abc")).is_error());
  ASSERT_FALSE(out.value()->Close().is_error());
  // "abc" must have replaced the 200000 bytes and "def" must follow it, so the final "abcdef"
  // proves both modes of OpenWrite().
  out = disk().OpenWrite(At("big"), true);
  ASSERT_FALSE(out.value()->Write(Bytes("def")).is_error());
  ASSERT_FALSE(out.value()->Close().is_error());
  EXPECT_EQ(world_->Get(At("big")), "abcdef");
}

TEST_P(DiskContract, FreeSpaceIsReported) {
  auto free = disk().FreeSpace(base_);
  ASSERT_FALSE(free.is_error());
  // The amount depends on the host, so the shared test can ask for no more than a positive number.
  EXPECT_GT(free.value(), 0);
  EXPECT_EQ(disk().FreeSpace(At("nodir/x")).error().dos(), DosError::kPathNotFound);
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskContract, ::testing::Values(DiskKind::kPosix, DiskKind::kFake),
                         [](const auto& info) {
                           // This becomes the last part of the test's name, which must be unique
                           // and hold only letters, digits and underscores.
                           return info.param == DiskKind::kPosix ? "Posix" : "Fake";
                         });

// --- the real file system only ---

volatile sig_atomic_t g_file_size_signals = 0;
// A volatile sig_atomic_t may be written from a signal handler, and the handler does nothing else.
void CountFileSizeSignal(int) {
  g_file_size_signals = g_file_size_signals + 1;
}

// Runs `body` in a child whose files may not grow beyond `limit` bytes and
// returns its exit status.  Every attempt to write at or beyond the limit
// raises SIGXFSZ, which the child counts: bit 7 of the status is set when
// any was seen, so a second write after a short one shows.
int InChildWithFileLimit(rlim_t limit, const std::function<int()>& body) {
  // The lowered hard limit and the signal handler stay in the child; the test process goes on with
  // its own.
  pid_t pid = fork();
  if (pid == 0) {
    struct sigaction action = {};
    action.sa_handler = CountFileSizeSignal;
    // SIGXFSZ kills the process by default. With a handler in place the write fails with EFBIG
    // instead, and the disk code gets to report it.
    sigaction(SIGXFSZ, &action, nullptr);
    struct rlimit rl = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(126);
    int code = body();
    // _exit() runs no exit handlers and flushes no stdio buffers copied from the parent. The body
    // reports by return code, since a failed expectation in the child would not reach the parent;
    // codes must stay below 0x80, with 126 taken by a failed setrlimit.
    _exit(code | (g_file_size_signals != 0 ? 0x80 : 0));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 255 stands for a child that did not exit by itself, for example one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

TEST(PosixDisk, AShortAppendIsReportedNeverCompletedAndCutBack) {
  testing::TempDir temp;
  std::string log = temp.Join("bbs.log");
  std::ofstream(log, std::ios::binary) << "0123456789";
  int status = InChildWithFileLimit(16, [&] {
    auto disk = MakePosixDisk();
    // The file holds 10 bytes and may grow to 16, so 6 of the 20 are written without a signal.
    // AppendLine() then finds offset and size both at 16 and truncates to 16 - 6 = 10.
    auto appended = disk->AppendLine(log, Bytes("a line of twenty b\r\n"));
    if (!appended.is_error()) return 1;
    if (appended.error().dos() != DosError::kDiskFull) return 2;
    if (appended.error().message() != "append " + log + ": short write (6 of 20 bytes)") return 3;
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: not reported, 2: wrong class, 3: wrong text, +128: a second write";
  std::ifstream in(log, std::ios::binary);
  // The piece that fitted is gone again: no torn line for the next one to
  // be glued to.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "0123456789");
}

TEST(PosixDisk, AShortRecordWriteLeavesNoPartialRecord) {
  testing::TempDir temp;
  std::string file = temp.Join("control.dat");
  std::ofstream(file, std::ios::binary) << "AAAAAAAAAABBBBBBBBBB";
  int status = InChildWithFileLimit(25, [&] {
    auto disk = MakePosixDisk();
    // Of the 10 bytes at offset 20, 5 fit below the limit of 25. The write would have ended at 30,
    // past the old size, so WriteAt() cuts the file back to 20.
    auto written = disk->WriteAt(file, 20, Bytes("CCCCCCCCCC"));
    if (!written.is_error()) return 1;
    if (written.error().dos() != DosError::kDiskFull) return 2;
    return 0;
  });
  // 0 also means that bit 7 is clear: no further write was tried at the limit after the short one.
  EXPECT_EQ(status, 0);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "AAAAAAAAAABBBBBBBBBB");
}

TEST(PosixDisk, AStreamReportsAFailedFlushAtTheLatestOnClose) {
  testing::TempDir temp;
  std::string file = temp.Join("COPY.TMP");
  int status = InChildWithFileLimit(1000, [&] {
    // This replaces the counting handler, so writes beyond the limit fail with EFBIG but leave bit
    // 7 of the status clear.
    signal(SIGXFSZ, SIG_IGN);
    auto disk = MakePosixDisk();
    auto out = disk->OpenWrite(file, false);
    if (out.is_error()) return 1;
    std::string block(4000, 'x');
    // 4000 bytes fit in the stream's buffer, so the failure may not show until Close() flushes.
    // Either result is accepted here; Close() must report the error in both cases.
    bool failed = out.value()->Write(Bytes(block)).is_error();
    auto closed = out.value()->Close();
    if (!closed.is_error()) return 2;
    if (closed.error().dos() != DosError::kDiskFull) return 3;
    (void)failed;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(PosixDisk, NewFilesTakeTheUmask) {
  testing::TempDir temp;
  mode_t old = umask(027);
  auto disk = MakePosixDisk();
  ASSERT_FALSE(disk->AppendLine(temp.Join("a"), Bytes("x")).is_error());
  ASSERT_FALSE(disk->WriteAt(temp.Join("b"), 0, Bytes("x")).is_error());
  ASSERT_FALSE(disk->Touch(temp.Join("c")).is_error());
  umask(old);
  for (const char* name : {"a", "b", "c"}) {
    struct stat st;
    ASSERT_EQ(stat(temp.Join(name).c_str(), &st), 0);
    // 0666 less 027 is 0640; the mask 0777 drops the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
}

TEST(PosixDisk, AFifoIsRefusedWithoutBlocking) {
  testing::TempDir temp;
  std::string fifo = temp.Join("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto disk = MakePosixDisk();
  uint8_t out[4];
  // With O_NONBLOCK a read-only open of a FIFO succeeds at once even without a writer;
  // OpenRegular() then refuses it because fstat shows no regular file.
  auto read = disk->ReadAt(fifo, 0, out);
  ASSERT_TRUE(read.is_error());
  EXPECT_EQ(read.error().dos(), DosError::kAccessDenied);
  EXPECT_EQ(read.error().message(), "open " + fifo + ": not a regular file");
  EXPECT_EQ(disk->OpenRead(fifo).error().dos(), DosError::kAccessDenied);
  // Nobody reads the FIFO: a blocking open for writing would never return.
  EXPECT_TRUE(disk->AppendLine(fifo, Bytes("x")).is_error());
}

// --- FakeDisk's own levers ---

TEST(FakeDisk, InjectedFailuresAndAFullDisk) {
  FakeDisk disk;
  disk.AddFile("/d/secret", "abc");
  disk.MakeUnreadable("/d/secret");
  uint8_t out[4];
  auto read = disk.ReadAt("/d/secret", 0, out);
  ASSERT_TRUE(read.is_error());
  EXPECT_EQ(read.error().message(), "open /d/secret: Permission denied");
  EXPECT_EQ(read.error().dos(), DosError::kAccessDenied);
  // Being unreadable affects opening, not Stat(), just as a host file without read permission can
  // still be examined.
  EXPECT_FALSE(disk.Stat("/d/secret").is_error());

  // The injected errno stands in for a move between two file systems, which would otherwise need a
  // second one mounted.
  disk.Fail(FakeDisk::Op::kRename, "/d/secret", EXDEV);
  auto renamed = disk.Rename("/d/secret", "/d/other");
  ASSERT_TRUE(renamed.is_error());
  EXPECT_EQ(renamed.error().sys_errno(), EXDEV);
  EXPECT_EQ(renamed.error().message(), "rename /d/secret to /d/other: Invalid cross-device link");

  disk.AddFile("/d/log", "");
  disk.SetFreeSpace(4);
  // 4 of the 6 bytes fit. The piece is then cut off, which leaves the log empty and the free space
  // back at 4, and the write count of 1 shows that no second attempt was made.
  auto appended = disk.AppendLine("/d/log", Bytes("123456"));
  ASSERT_TRUE(appended.is_error());
  EXPECT_EQ(appended.error().message(), "append /d/log: short write (4 of 6 bytes)");
  EXPECT_EQ(disk.Contents("/d/log"), "");
  EXPECT_EQ(disk.append_writes(), 1);
  EXPECT_EQ(disk.FreeSpace("/d").value(), 4);

  // Removing gives the space back; a record that does not fit is undone.
  ASSERT_FALSE(disk.Remove("/d/log").is_error());
  EXPECT_EQ(disk.FreeSpace("/d").value(), 4);
  disk.AddFile("/d/rec", "AAAA");
  // The record needs 6 bytes beyond the end and 4 are free, so the file must return to "AAAA" and
  // the free space to 4.
  auto written = disk.WriteAt("/d/rec", 4, Bytes("BBBBBB"));
  ASSERT_TRUE(written.is_error());
  EXPECT_EQ(written.error().dos(), DosError::kDiskFull);
  EXPECT_EQ(disk.Contents("/d/rec"), "AAAA");
  EXPECT_EQ(disk.FreeSpace("/d").value(), 4);
}

}  // namespace
}  // namespace korvash
