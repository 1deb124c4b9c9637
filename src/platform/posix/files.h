// Wrappers over the POSIX calls for descriptors and files: open, read and
// write, records, file status, directories, poll, pipes and the kernel's
// random source.  Each call is wrapped once, here: it retries on EINTR
// where that is safe and turns a failure into an Error naming the call.
// Nothing above the platform layer calls the system directly.
#pragma once

#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct open_how;  // <linux/openat2.h>

namespace korvash::sys {

struct DirEntryName {
  std::string name;
  unsigned char type;  // DT_* from readdir, DT_UNKNOWN when not told
};

ErrorOr<int> Open(const std::string& path, int flags, mode_t mode = 0666);
void Close(int fd);
ErrorOr<size_t> Read(int fd, void* buffer, size_t length);

// One write() call: a short write is returned as it is, never completed.
ErrorOr<size_t> WriteOnce(int fd, const void* buffer, size_t length);

// Writes the whole buffer, continuing after short writes (streams only).
ErrorOr<void> WriteAll(int fd, const void* buffer, size_t length);
ErrorOr<size_t> Pread(int fd, void* buffer, size_t length, int64_t offset);

// One pwrite() call; a short write is an error (the record is not complete).
ErrorOr<void> PwriteWhole(int fd, const void* buffer, size_t length, int64_t offset);
ErrorOr<struct stat> Fstat(int fd);
ErrorOr<struct stat> Stat(const std::string& path);
ErrorOr<void> Rename(const std::string& from, const std::string& to);
ErrorOr<void> Unlink(const std::string& path);
ErrorOr<void> Mkdir(const std::string& path, mode_t mode = 0777);
ErrorOr<void> Fsync(int fd);

// The names of a directory, without "." and "..".
ErrorOr<std::vector<DirEntryName>> ListDirectory(const std::string& path);

// poll() with a timeout in milliseconds (-1 waits for ever); EINTR counts as
// a wake-up with nothing ready (returns 0).
ErrorOr<int> Poll(std::vector<struct pollfd>& fds, int timeout_ms);
// The timeout for poll() from `now` to `deadline`: whole milliseconds rounded
// up (a wait never ends early and spins), 0 when it has passed, -1 for
// time_point::max() (no deadline), at most a day (the caller waits again).
int PollTimeoutMs(std::chrono::steady_clock::time_point now,
                  std::chrono::steady_clock::time_point deadline);
ErrorOr<void> SetNonBlocking(int fd, bool on);

// close() with its error reported (a delayed write error shows up here).
// The descriptor is gone afterwards whatever the result.
ErrorOr<void> CloseChecked(int fd);
ErrorOr<void> Ftruncate(int fd, int64_t length);
// The descriptor's file offset (lseek to the current position).
ErrorOr<int64_t> CurrentOffset(int fd);
ErrorOr<struct statvfs> Statvfs(const std::string& path);
// stat() of the path itself: a symbolic link is not followed.
ErrorOr<struct stat> Lstat(const std::string& path);

// The canonical absolute form of an existing path (symbolic links followed).
ErrorOr<std::string> RealPath(const std::string& path);
ErrorOr<void> Fchmod(int fd, mode_t mode);

// Opens `path` (relative) with every step of its resolution kept beneath the
// directory `dirfd`: ".." above it, an absolute path and a symbolic link that
// leads out of it fail with EXDEV, whenever the link was put there.  A link
// that stays beneath works, an absolute one too when it names a place below
// one of `root_names` (the absolute names of dirfd's directory).  openat2()
// with RESOLVE_BENEATH does it where the kernel has it; elsewhere, and for
// the absolute links that it refuses, a walk one part at a time opens each
// part with O_NOFOLLOW and reads the links itself.  An empty path is the
// directory itself.  `openat2` is the call that asks the kernel: the
// kernel's own, or one that fails with ENOSYS as a kernel without it does,
// which leaves every path to the walk.
using Openat2Call = long (*)(int dirfd, const char* path, struct open_how* how, size_t size);
long KernelOpenat2(int dirfd, const char* path, struct open_how* how, size_t size);
ErrorOr<int> OpenBeneath(int dirfd, const std::string& path, int flags, mode_t mode,
                         const std::vector<std::string>& root_names,
                         Openat2Call openat2 = KernelOpenat2);
// The *at() calls on a directory descriptor; `name` is one part (never
// followed where the call can tell: FstatAt with follow = false).
ErrorOr<int> OpenAt(int dirfd, const std::string& name, int flags, mode_t mode = 0666);
ErrorOr<struct stat> FstatAt(int dirfd, const std::string& name, bool follow);
ErrorOr<void> UnlinkAt(int dirfd, const std::string& name);
ErrorOr<void> RenameAt(int from_dir, const std::string& from, int to_dir, const std::string& to);
// The text of the symbolic link at dirfd/name ("" with an O_PATH descriptor
// of the link itself).
ErrorOr<std::string> ReadLinkAt(int dirfd, const std::string& name);
// The names of the open directory `dirfd` (the descriptor stays the
// caller's), without "." and "..".
ErrorOr<std::vector<DirEntryName>> ListDirectoryAt(int dirfd);
ErrorOr<struct statvfs> Fstatvfs(int fd);

// The bytes written to a socket, terminal or pipe that its reader has not
// taken yet (TIOCOUTQ; FIONREAD for a pipe).
ErrorOr<size_t> UnsentBytes(int fd);

// One write() that never raises SIGPIPE: a reader that has gone is EPIPE
// only (the signal is kept blocked for the call and taken back if the write
// caused it).
ErrorOr<size_t> WriteOnceQuietly(int fd, const void* buffer, size_t length);

// A pipe whose ends are close-on-exec and non-blocking: [0] reads, [1] writes.
ErrorOr<std::array<int, 2>> NonBlockingPipe();

// A descriptor that becomes readable when a file in `folder` is created,
// written and closed, renamed in or out, or removed (inotify).
ErrorOr<int> OpenFolderWatch(const std::string& folder);
// Reads what such a descriptor holds, without waiting; whether any of it
// concerns the file called `name` in that folder.
bool TakeFolderEvents(int fd, std::string_view name);

// Fills the buffer from the kernel's random source (getrandom).
ErrorOr<void> RandomBytes(uint8_t* buffer, size_t length);

}  // namespace korvash::sys
