// An in-memory Disk for unit tests.
//
// The tree starts as an empty root directory "/".  Names are case-sensitive,
// as on Linux; errors carry the same errno, DOS class and message texts as
// PosixDisk's.  A test can make an operation fail on a path (an unreadable
// file, a failed rename) and can limit the free space, after which writes
// come out short with ENOSPC.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dos/disk.h"

namespace korvash {

class FakeDisk final : public Disk {
 public:
  enum class Op {
    kStat,
    kList,
    kOpenRead,
    kOpenWrite,
    kReadAt,
    kWriteAt,
    kAppendLine,
    kTouch,
    kCreateNew,
    kRemove,
    kRename,  // the path is the source
    kFreeSpace,
    kStreamRead,   // every Read of a stream opened on the path
    kStreamWrite,  // every Write of a stream opened on the path
  };

  FakeDisk();
  ~FakeDisk() override;

  // Set-up.  Missing parent directories are created; AddFile replaces what
  // is there.  Paths are absolute host paths.
  void AddDirectory(const std::string& path);
  void AddFile(const std::string& path, std::string_view contents);
  // The modification time given to files written from now on.
  void set_now(int64_t seconds) { now_ = seconds; }
  // Streams hand out at most this many bytes per Read (0: no limit), to try
  // readers across buffer boundaries.
  void set_read_chunk(size_t bytes) { read_chunk_ = bytes; }

  // Inspection.
  std::optional<std::string> Contents(const std::string& path) const;
  bool IsDirectory(const std::string& path) const;
  // How many write calls AppendLine has made (one per line appended).
  int append_writes() const { return append_writes_; }

  // Failure injection: from now on `op` on `path` fails with `sys_errno`.
  void Fail(Op op, const std::string& path, int sys_errno);
  // OpenRead, ReadAt and streams fail with EACCES; Stat still answers.
  void MakeUnreadable(const std::string& path);
  void ClearFailures() { failures_.clear(); }
  // Runs before every operation (another node's doing between two of
  // ours); what the hook itself does to the disk does not call it again.
  void set_before(std::function<void(Op op, const std::string& path)> hook) {
    before_ = std::move(hook);
  }
  // Only `bytes` more bytes fit on the disk (growth of files counts, files
  // that shrink or go give their bytes back).  Unlimited when never called.
  void SetFreeSpace(int64_t bytes) { free_ = bytes; }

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

  // Free space reported when no limit was set.
  static constexpr int64_t kUnlimitedFreeSpace = int64_t{1} << 40;
  // Files are held in memory: a record write beyond this fails with EFBIG.
  static constexpr int64_t kMaxFileSize = int64_t{1} << 30;

  struct Node;

 private:
  friend class FakeWriteStream;

  // Where a path leads: the node (null when the last part is missing) and
  // the directory that holds or would hold it (null for the root), the last
  // part being a view into the path looked up.  `error` is set when a
  // directory on the way is missing (ENOENT) or is a file (ENOTDIR).
  struct Lookup {
    Node* node = nullptr;
    Node* parent = nullptr;
    std::string_view name;
    int error = 0;
  };
  Lookup Find(const std::string& path) const;
  Lookup Walk(const std::string& path) const;
  Lookup FindParts(std::string_view path) const;
  // One step of a look-up: `dir` becomes its directory `name`, or the
  // error that stops the look-up (ENOENT, ENOTDIR).
  static int Descend(Node*& dir, std::string_view name);
  // The end of a look-up in `dir`: its entry `last`, or `dir` itself
  // when the path has no last part (the root).
  static Lookup Arrive(Node* dir, std::string_view last);
  // The tree changes (a name added, removed or moved): look-ups kept go.
  void Changed() { cache_valid_ = false; }
  // The directories of the path made where missing (a file in the way is
  // replaced); the last of them.
  Node* MakeDirectories(std::span<const std::string_view> parts);
  // The owner of a node found.
  std::shared_ptr<Node> Held(const Lookup& found) const;
  // The failure set for the operation, after the hook has run.
  std::optional<Error> Failure(Op op, const std::string& path);
  ErrorOr<std::shared_ptr<Node>> OpenFile(const std::string& path, bool create);
  // Grows or shrinks a file's bytes within the free space; returns how many
  // of the wanted bytes fit.
  size_t Store(std::string& data, int64_t offset, std::span<const uint8_t> bytes);
  void Resize(std::string& data, size_t size);

  std::shared_ptr<Node> root_;
  std::map<std::pair<Op, std::string>, int> failures_;
  std::function<void(Op, const std::string&)> before_;
  bool in_hook_ = false;
  // The last look-up that found its way (the node may be missing).
  mutable bool cache_valid_ = false;
  mutable std::string cached_path_;
  mutable Lookup cached_;
  mutable size_t cached_name_at_ = 0;
  std::optional<int64_t> free_;
  int64_t now_ = 0;
  size_t read_chunk_ = 0;
  int append_writes_ = 0;
};

}  // namespace korvash
