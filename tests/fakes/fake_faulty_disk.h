// A Disk that counts its operations and fails a chosen one, over a FakeDisk.
//
// Every call of the Disk interface counts as one operation, and so does
// every Read, Write and Close of a stream it opened.  With fail_at = N the
// N-th operation fails with `fail_errno`: EIO fails it outright, as a read
// or write error of the device would; ENOSPC lets a write come out short
// (half the bytes fit, as on a disk that fills in the middle of it), so that
// what the disk does with a short write is exercised too, and fails every
// other operation outright.  Operations after N work again (the disk had
// room once more).
#pragma once

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "fakes/disk_fake.h"
#include "platform/dos/disk.h"

namespace korvash::testing {

class FaultyDisk final : public Disk {
 public:
  explicit FaultyDisk(FakeDisk& inner) : inner_(inner) {}

  // Counting starts at 1; nullopt fails nothing.
  std::optional<int> fail_at;
  int fail_errno = EIO;
  int operations() const { return count_; }
  bool failed() const { return failed_; }

  ErrorOr<FileStatus> Stat(const std::string& path) override;
  ErrorOr<std::vector<DirEntry>> List(const std::string& directory) override;
  ErrorOr<std::unique_ptr<ReadStream>> OpenRead(const std::string& path) override;
  ErrorOr<std::unique_ptr<WriteStream>> OpenWrite(const std::string& path, bool append) override;
  ErrorOr<size_t> ReadAt(const std::string& path, int64_t offset, std::span<uint8_t> out) override;
  ErrorOr<void> WriteAt(const std::string& path, int64_t offset,
                        std::span<const uint8_t> bytes) override;
  ErrorOr<void> AppendLine(const std::string& path, std::span<const uint8_t> line) override;
  ErrorOr<void> CreateNew(const std::string& path) override;
  ErrorOr<void> Touch(const std::string& path) override;
  ErrorOr<void> Remove(const std::string& path) override;
  ErrorOr<void> Rename(const std::string& from, const std::string& to) override;
  ErrorOr<int64_t> FreeSpace(const std::string& path) override;
  ErrorOr<std::string> RealPath(const std::string& path) override;
  bool IsLink(const std::string& path) override;

  // For the streams: whether this operation is the one that fails.
  bool Fails();
  Error Failure(const std::string& what) const { return Error::FromErrno(fail_errno, what); }
  // Runs a write with room for only half its bytes (ENOSPC).
  template <typename Write>
  auto Short(size_t bytes, Write write) {
    inner_.SetFreeSpace(static_cast<int64_t>(bytes / 2));
    auto result = write();
    inner_.SetFreeSpace(FakeDisk::kUnlimitedFreeSpace);
    return result;
  }

 private:
  FakeDisk& inner_;
  int count_ = 0;
  bool failed_ = false;
};

}  // namespace korvash::testing
