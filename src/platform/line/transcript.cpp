/*
 * Turns the bytes sent to a caller into timed lines of a recording on disk. Open chooses the file,
 * writes the header and fixes the start from which event offsets count; after that, bytes gather
 * in pending_ until Write makes them one line. Errors end in Fail, which closes the descriptor and
 * sets failed_, and from then on nothing more is written.
 */
#include "platform/line/transcript.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <utility>

#include "platform/line/asciicast.h"
#include "platform/posix/files.h"

namespace korvash {

namespace {

// The process id keeps apart two sessions of a node that start in the same second. If the local
// time cannot be had, the zeroed fields give 19000100-000000 as date and time.
std::string SessionFileName(int node, int64_t now) {
  const time_t seconds = static_cast<time_t>(now);
  struct tm local;
  if (::localtime_r(&seconds, &local) == nullptr) local = {};
  return fmt::format("korvash-node{}-{:04}{:02}{:02}-{:02}{:02}{:02}-{}.cast", node,
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, static_cast<long>(::getpid()));
}

// The file named by the setting, made or taken over: never through a
// symbolic link, nor a regular file that has a second name (the other name
// would be overwritten), and a regular file gets `mode` whether it is new
// or not before it is emptied.  A device (/dev/null) is written as it is.
ErrorOr<int> OpenNamedFile(const std::string& path, mode_t mode) {
  // There is no O_TRUNC, so nothing is lost if a check below refuses the file. O_NONBLOCK keeps
  // the open from hanging on a FIFO without a reader, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  int fd = TRY(sys::Open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode));
  auto refuse = [&](Error error) -> ErrorOr<int> {
    sys::Close(fd);
    return error;
  };
  // Asks about the descriptor rather than the path, so the checks hold for the file actually
  // opened even if the name is replaced meanwhile.
  auto st = sys::Fstat(fd);
  if (st.is_error()) return refuse(st.release_error());
  if (S_ISREG(st.value().st_mode)) {
    if (st.value().st_nlink > 1) {
      return refuse(Error::Message("open " + path + ": the file has another name as well"));
    }
    if (auto changed = sys::Fchmod(fd, mode); changed.is_error()) {
      return refuse(changed.release_error());
    }
    if (auto emptied = sys::Ftruncate(fd, 0); emptied.is_error()) {
      return refuse(emptied.release_error());
    }
  }
  // Nonblocking mode was only for the open; left on, a full pipe would make a write fail instead
  // of wait.
  if (auto blocking = sys::SetNonBlocking(fd, false); blocking.is_error()) {
    return refuse(blocking.release_error());
  }
  return fd;
}

}  // namespace

std::unique_ptr<Transcript> Transcript::Open(TranscriptSettings settings) {
  std::unique_ptr<Transcript> t(new Transcript(std::move(settings)));
  const TranscriptSettings& s = t->settings_;
  const int64_t now = s.wall_clock ? s.wall_clock() : static_cast<int64_t>(::time(nullptr));
  t->start_ = t->Now();

  // Transcripts hold what callers were shown: only the owner reads them.
  constexpr mode_t kMode = 0600;
  auto folder = sys::Stat(s.path);
  ErrorOr<int> opened = Error::Message("no file");
  if (!folder.is_error() && S_ISDIR(folder.value().st_mode)) {
    std::string dir = s.path;
    if (dir.back() != '/') dir += '/';
    t->path_ = dir + SessionFileName(s.node, now);
    // O_EXCL makes an existing name an error, so an earlier recording is not overwritten.
    opened = sys::Open(t->path_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kMode);
  } else {
    t->path_ = s.path;
    opened = OpenNamedFile(t->path_, kMode);
  }
  if (opened.is_error()) {
    // Fail names path_ in its report, so it is cleared only afterwards.
    t->Fail(opened.error().message());
    t->path_.clear();
    return t;
  }
  t->fd_ = opened.value();

  AsciicastHeader header;
  header.width = s.width;
  header.height = s.height;
  header.timestamp = now;
  header.title = fmt::format("Korvash node {}", s.node);
  const std::string line = AsciicastHeaderLine(header);
  if (auto written = sys::WriteAll(t->fd_, line.data(), line.size()); written.is_error()) {
    t->Fail(written.error().message());
  }
  return t;
}

Transcript::~Transcript() {
  Write();
  if (fd_ >= 0) sys::Close(fd_);
}

std::chrono::steady_clock::time_point Transcript::Now() const {
  return settings_.steady_clock ? settings_.steady_clock() : std::chrono::steady_clock::now();
}

void Transcript::Flush() {
  if (pending_.empty()) return;
  if (Now() - event_start_ >= settings_.min_interval) Write();
}

void Transcript::Write() {
  if (failed_ || pending_.empty()) return;
  line_.clear();
  // The event is timed by its first byte, not by this write: a start at 5.0 s and a first byte at
  // 5.25 s give 0.25.
  const std::chrono::duration<double> offset = event_start_ - start_;
  AppendAsciicastEventStart(offset.count(), line_);
  AppendAsciicastText(pending_, line_);
  line_ += kAsciicastEventEnd;
  pending_.clear();
  auto written = sys::WriteAll(fd_, line_.data(), line_.size());
  if (written.is_error()) Fail(written.error().message());
}

// The state is settled before the report: with fd_ at -1 and pending_ empty, the destructor
// neither writes nor closes again.
void Transcript::Fail(std::string_view what) {
  if (failed_) return;
  failed_ = true;
  pending_.clear();
  if (fd_ >= 0) {
    sys::Close(fd_);
    fd_ = -1;
  }
  if (settings_.report) {
    settings_.report(fmt::format("KORVASH_TRANSCRIPT {}: {}; the session goes on without it",
                                 path_.empty() ? settings_.path : path_, what));
  }
}

}  // namespace korvash
