/*
 * Wraps each disk call, and each call on a stream it opens, in the same step: Fails() counts the
 * call first, and only the call whose turn it is gets an injected error instead of going to the
 * inner disk. Streams share the disk's counter through a reference, so opens, reads, writes and
 * closes form one numbered sequence, and the FaultyDisk must outlive its streams. With ENOSPC,
 * data writes still reach the inner disk, but through Short().
 */
#include "fakes/fake_faulty_disk.h"

#include <utility>

namespace korvash::testing {

namespace {

class FaultyReadStream final : public ReadStream {
 public:
  FaultyReadStream(FaultyDisk& disk, std::unique_ptr<ReadStream> inner, std::string path)
      : disk_(disk), inner_(std::move(inner)), path_(std::move(path)) {}
  ErrorOr<size_t> Read(std::span<uint8_t> out) override {
    // The inner stream is not touched on the failing call, so its position stays put and a later
    // Read carries on from there.
    if (disk_.Fails()) return disk_.Failure("read " + path_);
    return inner_->Read(out);
  }

 private:
  FaultyDisk& disk_;
  std::unique_ptr<ReadStream> inner_;
  std::string path_;
};

class FaultyWriteStream final : public WriteStream {
 public:
  FaultyWriteStream(FaultyDisk& disk, std::unique_ptr<WriteStream> inner, std::string path)
      : disk_(disk), inner_(std::move(inner)), path_(std::move(path)) {}
  ErrorOr<void> Write(std::span<const uint8_t> bytes) override {
    if (disk_.Fails()) {
      if (disk_.fail_errno != ENOSPC) return disk_.Failure("write " + path_);
      // The inner write runs with room for half the bytes: for 10 bytes, 5 are free while it runs.
      return disk_.Short(bytes.size(), [&] { return inner_->Write(bytes); });
    }
    return inner_->Write(bytes);
  }
  ErrorOr<void> Close() override {
    if (disk_.Fails()) {
      (void)inner_->Close();
      return disk_.Failure("close " + path_);
    }
    return inner_->Close();
  }

 private:
  FaultyDisk& disk_;
  std::unique_ptr<WriteStream> inner_;
  std::string path_;
};

}  // namespace

// Call this exactly once per operation, as each call moves the count. With fail_at = 3 the first
// two calls return false, the third true and the fourth false again, because the test is for
// equality. Without fail_at it still counts, so a clean run gives the number of points to fail at.
bool FaultyDisk::Fails() {
  ++count_;
  if (!fail_at || count_ != *fail_at) return false;
  failed_ = true;
  return true;
}

ErrorOr<FileStatus> FaultyDisk::Stat(const std::string& path) {
  if (Fails()) return Failure("stat " + path);
  return inner_.Stat(path);
}

ErrorOr<std::vector<DirEntry>> FaultyDisk::List(const std::string& directory) {
  if (Fails()) return Failure("opendir " + directory);
  return inner_.List(directory);
}

ErrorOr<std::unique_ptr<ReadStream>> FaultyDisk::OpenRead(const std::string& path) {
  if (Fails()) return Failure("open " + path);
  // TRY hands an error of the inner disk straight to the caller; failed() stays false for it,
  // since only injected failures set it.
  auto stream = TRY(inner_.OpenRead(path));
  return std::unique_ptr<ReadStream>(
      std::make_unique<FaultyReadStream>(*this, std::move(stream), path));
}

ErrorOr<std::unique_ptr<WriteStream>> FaultyDisk::OpenWrite(const std::string& path, bool append) {
  if (Fails()) return Failure("open " + path);
  auto stream = TRY(inner_.OpenWrite(path, append));
  return std::unique_ptr<WriteStream>(
      std::make_unique<FaultyWriteStream>(*this, std::move(stream), path));
}

ErrorOr<size_t> FaultyDisk::ReadAt(const std::string& path, int64_t offset,
                                   std::span<uint8_t> out) {
  if (Fails()) return Failure("pread " + path);
  return inner_.ReadAt(path, offset, out);
}

ErrorOr<void> FaultyDisk::WriteAt(const std::string& path, int64_t offset,
                                  std::span<const uint8_t> bytes) {
  if (Fails()) {
    if (fail_errno != ENOSPC) return Failure("pwrite " + path);
    return Short(bytes.size(), [&] { return inner_.WriteAt(path, offset, bytes); });
  }
  return inner_.WriteAt(path, offset, bytes);
}

ErrorOr<void> FaultyDisk::AppendLine(const std::string& path, std::span<const uint8_t> line) {
  if (Fails()) {
    if (fail_errno != ENOSPC) return Failure("write " + path);
    return Short(line.size(), [&] { return inner_.AppendLine(path, line); });
  }
  return inner_.AppendLine(path, line);
}

ErrorOr<void> FaultyDisk::CreateNew(const std::string& path) {
  if (Fails()) return Failure("open " + path);
  return inner_.CreateNew(path);
}

ErrorOr<void> FaultyDisk::Touch(const std::string& path) {
  if (Fails()) return Failure("open " + path);
  return inner_.Touch(path);
}

ErrorOr<void> FaultyDisk::Remove(const std::string& path) {
  if (Fails()) return Failure("unlink " + path);
  return inner_.Remove(path);
}

ErrorOr<void> FaultyDisk::Rename(const std::string& from, const std::string& to) {
  if (Fails()) return Failure("rename " + from);
  return inner_.Rename(from, to);
}

ErrorOr<int64_t> FaultyDisk::FreeSpace(const std::string& path) {
  if (Fails()) return Failure("statvfs " + path);
  return inner_.FreeSpace(path);
}

ErrorOr<std::string> FaultyDisk::RealPath(const std::string& path) {
  if (Fails()) return Failure("realpath " + path);
  return inner_.RealPath(path);
}

bool FaultyDisk::IsLink(const std::string& path) {
  // A bool has no room for an error, so the injected failure shows up as "not a link".
  if (Fails()) return false;
  return inner_.IsLink(path);
}

}  // namespace korvash::testing
