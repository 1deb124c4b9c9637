/*
 * Keeps a whole file system in memory as a tree of nodes, with errors and a space limit that a
 * test can inject. Operations such as Stat, Remove and Rename first ask Failure, which runs the
 * test's hook and looks for an injected error, and then resolve the path through Find. Opening
 * goes through OpenFile, which hands out a shared owner of the node, so a stream outlives the
 * removal of its file's name. Growth and shrinking by writes pass through Store and Resize, which
 * keep free_ in step. Code that adds or removes a child must call Changed(), since Find remembers
 * its last result.
 */
#include "fakes/disk_fake.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace korvash {

// One file or directory. A file uses data and a directory uses children.
struct FakeDisk::Node {
  bool is_directory = false;
  std::string data;
  int64_t mtime = 0;
  // The transparent std::less<> lets a string_view be looked up without building a string.
  // Ownership is shared so that an open write stream can go on using a node that has been removed
  // or replaced in the tree.
  std::map<std::string, std::shared_ptr<Node>, std::less<>> children;
};

namespace {

// The parts of an absolute path, as views of it; "." and empty parts are
// dropped, ".." goes up (there are no links in the fake, so this is what
// the kernel does).
std::vector<std::string_view> PartsOf(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // At the root ".." stays at the root. "/a/./b/../c" gives a, c: b is pushed and then popped.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  return parts;
}

// Gives one spelling per path, so that "/a//b/" and "/a/./b" both become "/a/b". Failure and Fail
// key the injected errors by it, and Rename compares paths in this form.
std::string Normal(const std::string& path) {
  std::string out;
  for (const std::string_view part : PartsOf(path)) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

FileStatus StatusOf(const FakeDisk::Node& node) {
  FileStatus status;
  status.is_directory = node.is_directory;
  status.size = node.is_directory ? 0 : static_cast<int64_t>(node.data.size());
  status.mtime_seconds = node.mtime;
  return status;
}

// An error as PosixDisk reports it: missing directories on the way are
// kPathNotFound, a missing last part kFileNotFound.
Error LookupError(int sys_errno, const std::string& what, bool path_missing) {
  Error e = Error::FromErrno(sys_errno, what);
  // The errno and the message stay as FromErrno made them; just the DOS code is replaced. ENOTDIR
  // on the way is therefore reported as kPathNotFound too.
  if (path_missing) return Error(sys_errno, DosError::kPathNotFound, e.message());
  return e;
}

const char* VerbOf(FakeDisk::Op op) {
  switch (op) {
    case FakeDisk::Op::kStat:
      return "stat ";
    case FakeDisk::Op::kList:
      return "opendir ";
    case FakeDisk::Op::kRemove:
      return "unlink ";
    case FakeDisk::Op::kRename:
      return "rename ";
    case FakeDisk::Op::kFreeSpace:
      return "statvfs ";
    case FakeDisk::Op::kStreamRead:
      return "read ";
    case FakeDisk::Op::kStreamWrite:
      return "write ";
    // The other operations start by opening the file, so an injected error on ReadAt or AppendLine
    // reads as a failed open.
    default:
      return "open ";
  }
}

// Stands for a file that opens well but cannot be read: the error waits until Read and is given
// again on each call.
class EmptyFailingRead final : public ReadStream {
 public:
  explicit EmptyFailingRead(Error error) : error_(std::move(error)) {}
  ErrorOr<size_t> Read(std::span<uint8_t>) override { return error_; }

 private:
  Error error_;
};

// Reads from a copy taken at the open, so later writes to the file do not show. A chunk other than
// 0 caps what one Read gives, to exercise callers with short reads: 10 bytes with a chunk of 4
// come as 4, 4, 2 and then 0 for the end.
class FakeReadStream final : public ReadStream {
 public:
  FakeReadStream(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  ErrorOr<size_t> Read(std::span<uint8_t> out) override {
    size_t n = std::min(out.size(), data_.size() - pos_);
    if (chunk_ != 0) n = std::min(n, chunk_);
    if (n > 0) std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace

// Writes straight into the shared node, so the bytes are visible to other readers at once. The
// first failure sticks: later writes and the first Close return it again. The stream holds a
// reference to the disk, which must outlive it.
class FakeWriteStream final : public WriteStream {
 public:
  FakeWriteStream(FakeDisk& disk, std::shared_ptr<FakeDisk::Node> node, std::string path,
                  bool append, std::optional<Error> failure)
      : disk_(disk),
        node_(std::move(node)),
        path_(std::move(path)),
        append_(append),
        injected_(std::move(failure)) {}

  ErrorOr<void> Write(std::span<const uint8_t> bytes) override {
    if (closed_) return Error::FromErrno(EBADF, "write " + path_);
    if (failure_) return *failure_;
    // An injected error shows at the first Write, before any byte is stored. A stream that is
    // closed without writing closes without error.
    if (injected_) return Remember(*injected_);
    // The end is looked up for each write, as with O_APPEND, so bytes added by others in between
    // are not overwritten.
    if (append_) position_ = node_->data.size();
    size_t n = disk_.Store(node_->data, static_cast<int64_t>(position_), bytes);
    position_ += n;
    node_->mtime = disk_.now_;
    // On a full disk the part that fitted stays in the file and position_ has moved past it. The
    // message is a bare "write" because Remember adds the path.
    if (n != bytes.size()) return Remember(Error::FromErrno(ENOSPC, "write"));
    return {};
  }

  ErrorOr<void> Close() override {
    if (closed_) return Error::FromErrno(EBADF, "close " + path_);
    // Set before the failure is returned, so even a failed Close ends the stream and a second one
    // gives EBADF.
    closed_ = true;
    if (failure_) return *failure_;
    return {};
  }

 private:
  ErrorOr<void> Remember(const Error& e) {
    failure_ = Error(e.sys_errno(), e.dos(), e.message() + " (" + path_ + ")");
    return *failure_;
  }

  FakeDisk& disk_;
  std::shared_ptr<FakeDisk::Node> node_;
  std::string path_;
  bool append_;
  std::optional<Error> injected_;
  std::optional<Error> failure_;
  size_t position_ = 0;
  bool closed_ = false;
};

FakeDisk::FakeDisk() : root_(std::make_shared<Node>()) {
  root_->is_directory = true;
}
FakeDisk::~FakeDisk() = default;

// The result's name is a view of the caller's path and its node pointers are plain, so use it only
// while that string lives and the tree is unchanged.
FakeDisk::Lookup FakeDisk::Find(const std::string& path) const {
  // Every operation starts here, and the same file is often looked up many
  // times in a row (a record file read record by record): the last look-up
  // is kept until the tree changes.
  if (cache_valid_ && path == cached_path_) {
    Lookup found = cached_;
    // The cached view points into the string of an earlier call, which may be gone. The name is
    // cut anew from this path, at the same offset, as the two strings are equal.
    found.name = std::string_view(path).substr(cached_name_at_, cached_.name.size());
    return found;
  }
  Lookup found = Walk(path);
  // A missing last part has error 0 and is kept as well, so creating that file must drop the
  // cache.
  if (found.error == 0) {
    cached_path_ = path;
    cached_ = found;
    // The root has an empty name without a place in the path, so no pointer difference is taken
    // for it.
    cached_name_at_ = found.name.empty() ? 0 : static_cast<size_t>(found.name.data() - path.data());
    cache_valid_ = true;
  }
  return found;
}

FakeDisk::Lookup FakeDisk::Walk(const std::string& path) const {
  // The parts are views of the path, taken one by one without copies (fuzz
  // targets on the fake make a few hundred look-ups an input).  A path with ".." in it goes up as
  // the kernel goes on a disk without links, by a list of its parts.
  std::string_view rest(path);
  // Looks for ".." as a whole part. In "/a..b" or "/..." the dots belong to a name, and the quick
  // walk below still serves.
  for (size_t at = rest.find(".."); at != std::string_view::npos; at = rest.find("..", at + 2)) {
    const bool starts = at == 0 || rest[at - 1] == '/';
    const bool ends = at + 2 == rest.size() || rest[at + 2] == '/';
    if (starts && ends) return FindParts(rest);
  }
  Node* dir = root_.get();
  std::string_view last;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // Each part is held back until another follows, since the last one may be missing and must not
    // be entered. For "/a/b/c" the walk enters a on seeing b, enters b on seeing c, and leaves c
    // to Arrive. A trailing slash adds no part.
    if (!last.empty()) {
      Lookup stopped;
      stopped.error = Descend(dir, last);
      if (stopped.error != 0) return stopped;
    }
    last = part;
  }
  return Arrive(dir, last);
}

FakeDisk::Lookup FakeDisk::FindParts(std::string_view path) const {
  const std::vector<std::string_view> parts = PartsOf(path);
  Node* dir = root_.get();
  // Enters every part but the last; writing i + 1 on the left keeps the test right for an empty
  // list, where size() - 1 would wrap.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    Lookup stopped;
    stopped.error = Descend(dir, parts[i]);
    if (stopped.error != 0) return stopped;
  }
  return Arrive(dir, parts.empty() ? std::string_view() : parts.back());
}

// Moves dir one level down, and leaves it unchanged when an errno is returned.
int FakeDisk::Descend(Node*& dir, std::string_view name) {
  auto it = dir->children.find(name);
  if (it == dir->children.end()) return ENOENT;
  if (!it->second->is_directory) return ENOTDIR;
  dir = it->second.get();
  return 0;
}

// Builds the three results that callers tell apart with error 0: the root has a node but no
// parent, an existing entry has both, and a missing one has a parent and a name but no node.
// OpenFile uses the last kind to create the file.
FakeDisk::Lookup FakeDisk::Arrive(Node* dir, std::string_view last) {
  Lookup result;
  if (last.empty()) {
    result.node = dir;
    return result;
  }
  result.parent = dir;
  result.name = last;
  auto it = dir->children.find(last);
  if (it != dir->children.end()) result.node = it->second.get();
  return result;
}

// Turns a look-up's plain pointer into a shared owner. The look-up must have found a node: the
// iterator is used without a check for the end.
std::shared_ptr<FakeDisk::Node> FakeDisk::Held(const Lookup& found) const {
  if (!found.parent) return root_;
  return found.parent->children.find(found.name)->second;
}

// Runs the hook before the caller looks up its path, so the hook may change the tree under the
// operation. An injected error comes back even for a path that does not exist.
std::optional<Error> FakeDisk::Failure(Op op, const std::string& path) {
  // The hook may itself use the disk; in_hook_ keeps those inner calls from running it again
  // without end.
  if (before_ && !in_hook_) {
    in_hook_ = true;
    before_(op, path);
    in_hook_ = false;
  }
  if (failures_.empty()) return std::nullopt;
  // The entry is not used up, so the error comes back on every matching call.
  auto it = failures_.find({op, Normal(path)});
  if (it == failures_.end()) return std::nullopt;
  return Error::FromErrno(it->second, VerbOf(op) + path);
}

void FakeDisk::AddDirectory(const std::string& path) {
  MakeDirectories(PartsOf(path));
}

FakeDisk::Node* FakeDisk::MakeDirectories(std::span<const std::string_view> parts) {
  Node* dir = root_.get();
  for (const std::string_view part : parts) {
    auto it = dir->children.find(part);
    // A file standing where a directory is needed is replaced by an empty directory.
    if (it == dir->children.end() || !it->second->is_directory) {
      Changed();
      auto child = std::make_shared<Node>();
      child->is_directory = true;
      child->mtime = now_;
      if (it == dir->children.end()) {
        it = dir->children.emplace(std::string(part), std::move(child)).first;
      } else {
        it->second = std::move(child);
      }
    }
    dir = it->second.get();
  }
  return dir;
}

void FakeDisk::AddFile(const std::string& path, std::string_view contents) {
  const std::vector<std::string_view> parts = PartsOf(path);
  // A path that names the root has no last part; without this return, size() - 1 below would wrap.
  if (parts.empty()) return;
  Node* dir = MakeDirectories(std::span(parts).first(parts.size() - 1));
  auto node = std::make_shared<Node>();
  node->data = std::string(contents);
  node->mtime = now_;
  Changed();
  // Puts in a new node instead of changing the old one, so streams already open keep the old
  // contents. Files added this way are not charged to free_.
  dir->children[std::string(parts.back())] = std::move(node);
}

std::optional<std::string> FakeDisk::Contents(const std::string& path) const {
  Lookup found = Find(path);
  if (found.error != 0 || !found.node || found.node->is_directory) return std::nullopt;
  return found.node->data;
}

bool FakeDisk::IsDirectory(const std::string& path) const {
  Lookup found = Find(path);
  return found.error == 0 && found.node && found.node->is_directory;
}

void FakeDisk::Fail(Op op, const std::string& path, int sys_errno) {
  failures_[{op, Normal(path)}] = sys_errno;
}

// Covers both ways of reading. Stat and writes still work, and Contents still shows the data, as
// it does not ask Failure.
void FakeDisk::MakeUnreadable(const std::string& path) {
  Fail(Op::kOpenRead, path, EACCES);
  Fail(Op::kReadAt, path, EACCES);
}

// Writes as much as fits and returns that count; callers treat a smaller count as a full disk.
// Only growth costs space, so overwriting works even with nothing free. The offset must not be
// negative.
size_t FakeDisk::Store(std::string& data, int64_t offset, std::span<const uint8_t> bytes) {
  size_t size = data.size();
  size_t start = static_cast<size_t>(offset);
  size_t n = bytes.size();
  if (free_) {
    // The file may end at most `free_` bytes beyond where it ends now.
    size_t limit = size + static_cast<size_t>(std::max<int64_t>(*free_, 0));
    // With 100 bytes in the file and 10 free the limit is 110: 20 bytes at offset 95 are cut to
    // 15, and free_ ends at 0. A start at or past the limit stores nothing.
    n = start >= limit ? 0 : std::min(n, limit - start);
  }
  if (n == 0) return 0;
  // When the start lies beyond the end, the gap is filled with zeros and charged as well.
  if (start + n > size) Resize(data, start + n);
  std::memcpy(data.data() + start, bytes.data(), n);
  return n;
}

void FakeDisk::Resize(std::string& data, size_t size) {
  // The difference is signed, so shrinking gives space back: from 110 to 100 adds 10.
  if (free_) *free_ -= static_cast<int64_t>(size) - static_cast<int64_t>(data.size());
  data.resize(size, '\0');
}

// With create, just the last part is made; a missing directory on the way remains an error.
ErrorOr<std::shared_ptr<FakeDisk::Node>> FakeDisk::OpenFile(const std::string& path, bool create) {
  Lookup found = Find(path);
  if (found.error != 0) return LookupError(found.error, "open " + path, true);
  if (!found.node) {
    if (!create) return LookupError(ENOENT, "open " + path, false);
    auto node = std::make_shared<Node>();
    node->mtime = now_;
    Changed();
    found.parent->children[std::string(found.name)] = node;
    return node;
  }
  if (found.node->is_directory) return Error::FromErrno(EISDIR, "open " + path);
  return Held(found);
}

ErrorOr<FileStatus> FakeDisk::Stat(const std::string& path) {
  if (auto e = Failure(Op::kStat, path)) return *e;
  Lookup found = Find(path);
  if (found.error != 0) return LookupError(found.error, "stat " + path, true);
  if (!found.node) return LookupError(ENOENT, "stat " + path, false);
  return StatusOf(*found.node);
}

ErrorOr<std::vector<DirEntry>> FakeDisk::List(const std::string& directory) {
  if (auto e = Failure(Op::kList, directory)) return *e;
  Lookup found = Find(directory);
  if (found.error != 0) return LookupError(found.error, "opendir " + directory, true);
  if (!found.node) return LookupError(ENOENT, "opendir " + directory, false);
  if (!found.node->is_directory) return LookupError(ENOTDIR, "opendir " + directory, true);
  std::vector<DirEntry> entries;
  entries.reserve(found.node->children.size());
  for (const auto& [name, node] : found.node->children) {
    entries.push_back({name, StatusOf(*node)});
  }
  return entries;  // std::map keeps them in byte order
}

ErrorOr<std::unique_ptr<ReadStream>> FakeDisk::OpenRead(const std::string& path) {
  if (auto e = Failure(Op::kOpenRead, path)) return *e;
  auto node = TRY(OpenFile(path, false));
  // Asked after the open has succeeded, so that this error reaches the reader through the stream
  // and not through OpenRead.
  if (auto e = Failure(Op::kStreamRead, path)) {
    return std::unique_ptr<ReadStream>(std::make_unique<EmptyFailingRead>(*e));
  }
  return std::unique_ptr<ReadStream>(std::make_unique<FakeReadStream>(node->data, read_chunk_));
}

ErrorOr<std::unique_ptr<WriteStream>> FakeDisk::OpenWrite(const std::string& path, bool append) {
  if (auto e = Failure(Op::kOpenWrite, path)) return *e;
  auto node = TRY(OpenFile(path, true));
  if (!append) {
    // Truncates at the open, even if nothing is written later, and returns the old bytes to free_.
    Resize(node->data, 0);
    node->mtime = now_;
  }
  return std::unique_ptr<WriteStream>(std::make_unique<FakeWriteStream>(
      *this, node, path, append, Failure(Op::kStreamWrite, path)));
}

ErrorOr<size_t> FakeDisk::ReadAt(const std::string& path, int64_t offset, std::span<uint8_t> out) {
  if (offset < 0) return Error::FromErrno(EINVAL, "read " + path);
  if (auto e = Failure(Op::kReadAt, path)) return *e;
  auto node = TRY(OpenFile(path, false));
  const std::string& data = node->data;
  // Reading at or past the end is not an error but gives 0 bytes.
  if (static_cast<uint64_t>(offset) >= data.size()) return size_t{0};
  size_t n = std::min(out.size(), data.size() - static_cast<size_t>(offset));
  if (n > 0) std::memcpy(out.data(), data.data() + offset, n);
  return n;
}

ErrorOr<void> FakeDisk::WriteAt(const std::string& path, int64_t offset,
                                std::span<const uint8_t> bytes) {
  if (offset < 0) return Error::FromErrno(EINVAL, "write " + path);
  if (offset + static_cast<int64_t>(bytes.size()) > kMaxFileSize) {
    return Error::FromErrno(EFBIG, "write " + path + ": pwrite");
  }
  if (auto e = Failure(Op::kWriteAt, path)) return *e;
  auto node = TRY(OpenFile(path, true));
  size_t old_size = node->data.size();
  size_t n = Store(node->data, offset, bytes);
  if (n != bytes.size()) {
    // Takes back the growth of a write that did not fit, and its space with it.
    if (node->data.size() > old_size) Resize(node->data, old_size);
    return Error::FromErrno(ENOSPC, "write " + path + (n == 0 ? ": pwrite" : ": pwrite (short)"));
  }
  // An empty write leaves the time alone, though it has created the file if it was missing.
  if (!bytes.empty()) node->mtime = now_;
  return {};
}

ErrorOr<void> FakeDisk::AppendLine(const std::string& path, std::span<const uint8_t> line) {
  if (auto e = Failure(Op::kAppendLine, path)) return *e;
  auto node = TRY(OpenFile(path, true));
  // Returns before the counter, so append_writes_ counts just the calls that had bytes to write.
  if (line.empty()) return {};
  ++append_writes_;
  size_t n = Store(node->data, static_cast<int64_t>(node->data.size()), line);
  if (n != 0) node->mtime = now_;
  if (n == 0) return Error::FromErrno(ENOSPC, "append " + path + ": write");
  // With 10 bytes free, a line of 25 stores 10, which are cut off again; free_ is back at 10 and
  // the message says 10 of 25.
  if (n != line.size()) {
    // No torn line is left: the piece written is cut off again.
    Resize(node->data, node->data.size() - n);
    return Error(ENOSPC, DosError::kDiskFull,
                 "append " + path + ": short write (" + std::to_string(n) + " of " +
                     std::to_string(line.size()) + " bytes)");
  }
  return {};
}

ErrorOr<void> FakeDisk::CreateNew(const std::string& path) {
  if (auto e = Failure(Op::kCreateNew, path)) return *e;
  Lookup found = Find(path);
  if (found.error != 0) return LookupError(found.error, "open " + path, true);
  // An existing directory is refused here too.
  if (found.node) return Error::FromErrno(EEXIST, "open " + path);
  TRY(OpenFile(path, true));
  return {};
}

ErrorOr<void> FakeDisk::Touch(const std::string& path) {
  if (auto e = Failure(Op::kTouch, path)) return *e;
  // A missing file is created empty; an existing one keeps its contents and its time.
  TRY(OpenFile(path, true));
  return {};
}

ErrorOr<void> FakeDisk::Remove(const std::string& path) {
  if (auto e = Failure(Op::kRemove, path)) return *e;
  Lookup found = Find(path);
  if (found.error != 0) return LookupError(found.error, "unlink " + path, true);
  if (!found.node) return LookupError(ENOENT, "unlink " + path, false);
  if (found.node->is_directory) return Error::FromErrno(EISDIR, "unlink " + path);
  // Must come before the erase, which may free the node whose size is read.
  if (free_) *free_ += static_cast<int64_t>(found.node->data.size());
  Changed();
  found.parent->children.erase(found.parent->children.find(found.name));
  return {};
}

ErrorOr<void> FakeDisk::Rename(const std::string& from, const std::string& to) {
  const std::string what = "rename " + from + " to " + to;
  // Errors are injected by the source path alone; the message is rebuilt to name both paths.
  if (auto e = Failure(Op::kRename, from)) return Error::FromErrno(e->sys_errno(), what);
  Lookup source = Find(from);
  if (source.error != 0) return LookupError(source.error, what, true);
  if (!source.node) return LookupError(ENOENT, what, false);
  Lookup target = Find(to);
  if (target.error != 0) return LookupError(target.error, what, true);
  if (!source.parent || !target.parent) return Error::FromErrno(EBUSY, what);  // the root
  // Both paths lead to the same entry, so there is nothing to move; going on would credit its
  // bytes to free_ although they stay.
  if (target.node == source.node) return {};
  std::string normal_from = Normal(from), normal_to = Normal(to);
  // A directory cannot move into itself, which would cut it off from the root. The added slash
  // keeps "/ab" from counting as inside "/a", while "/a/b" is caught.
  if (source.node->is_directory &&
      normal_to.compare(0, normal_from.size() + 1, normal_from + "/") == 0) {
    return Error::FromErrno(EINVAL, what);
  }
  if (target.node) {
    if (source.node->is_directory && !target.node->is_directory) {
      return Error::FromErrno(ENOTDIR, what);
    }
    if (!source.node->is_directory && target.node->is_directory) {
      return Error::FromErrno(EISDIR, what);
    }
    if (target.node->is_directory && !target.node->children.empty()) {
      return Error::FromErrno(ENOTEMPTY, what);
    }
    // A replaced file gives its space back; an empty directory has no data and adds 0.
    if (free_) *free_ += static_cast<int64_t>(target.node->data.size());
  }
  // Holds the node across the erase below, which drops the tree's own reference.
  std::shared_ptr<Node> node = Held(source);
  const std::string target_name(target.name);
  Changed();
  source.parent->children.erase(source.parent->children.find(source.name));
  target.parent->children[target_name] = std::move(node);
  return {};
}

ErrorOr<int64_t> FakeDisk::FreeSpace(const std::string& path) {
  if (auto e = Failure(Op::kFreeSpace, path)) return *e;
  Lookup found = Find(path);
  if (found.error != 0) return LookupError(found.error, "statvfs " + path, true);
  if (!found.node) return LookupError(ENOENT, "statvfs " + path, false);
  // The limit may be negative when a test sets it so; callers then see 0. Without a limit a fixed
  // large figure is given.
  return free_ ? std::max<int64_t>(*free_, 0) : kUnlimitedFreeSpace;
}

ErrorOr<std::string> FakeDisk::RealPath(const std::string& path) {
  Lookup found = Find(path);
  if (found.error != 0) return LookupError(found.error, "realpath " + path, true);
  if (!found.node) return LookupError(ENOENT, "realpath " + path, false);
  // With no links in the tree, the normal spelling of an existing path is its real path.
  return Normal(path);
}

}  // namespace korvash
