// The system clock plus the offset of KORVASH_CLOCK_FILE.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/clock/clock_system.h"
#include "platform/posix/files.h"
#include "platform/posix/terminal.h"
#include "platform/posix/time.h"

namespace korvash {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
// In nanoseconds this is 5e18, which fits int64_t (about 9.2e18) and leaves room to add a
// present-day system time.
constexpr int64_t kLargestOffsetSeconds = 5'000'000'000;
constexpr size_t kLargestClockFile = 256;

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Floor division of nanoseconds into whole seconds and the rest (0..1e9-1).
void SplitNanos(int64_t ns, int64_t& seconds, int64_t& rest) {
  // Division truncates toward zero, so -1 ns first gives 0 and -1; the correction makes that
  // second -1 with 999,999,999 ns left.
  seconds = ns / kNanosPerSecond;
  rest = ns % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
}

// Shows a file's content in a one-line message.
std::string Quoted(std::string_view content) {
  std::string text = "\"";
  // Cuts long content at 40 bytes and turns line ends and other unprintable bytes into '?', so the
  // report stays on one line.
  for (size_t i = 0; i < content.size() && i < 40; ++i) {
    unsigned char c = static_cast<unsigned char>(content[i]);
    text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  if (content.size() > 40) text += "...";
  return text + "\"";
}

class SystemClock : public Clock {
 public:
  SystemClock(std::string clock_file, SystemClockHooks hooks)
      : path_(std::move(clock_file)), hooks_(std::move(hooks)) {}

  LocalTime Now() override {
    if (!path_.empty() && look_) {
      look_ = false;
      if (MayHaveChanged()) RefreshOffset();
    }
    struct timespec now = hooks_.read_time();
    int64_t ns = static_cast<int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec + offset_ns_;
    int64_t seconds, rest;
    SplitNanos(ns, seconds, rest);
    // The program reads the clock several times between two waits: the
    // local time of a second is worked out once for them.
    if (!shown_ || seconds != shown_seconds_) {
      std::optional<LocalTime> t = HostLocalTime(seconds);
      if (!t) return LocalTime{};  // beyond what the calendar holds
      shown_ = *t;
      shown_seconds_ = seconds;
    }
    LocalTime t = *shown_;
    t.hundredths = static_cast<int>(rest / 10'000'000);
    return t;
  }

  void BeforeWait() override {
    look_ = true;
    shown_.reset();
  }

  // The system clock's setting, and with a clock file its folder (the file
  // is replaced by a rename); opened at the first asking.  A descriptor
  // that cannot be had is left out: the waits then do not see that change
  // until they end for another reason.
  std::vector<int> ChangeFds() override {
    if (!watches_opened_) {
      watches_opened_ = true;
      if (hooks_.open_set_watch) {
        if (auto fd = hooks_.open_set_watch(); !fd.is_error()) set_fd_ = fd.value();
      }
      if (!path_.empty()) {
        const size_t slash = path_.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
        file_name_ = slash == std::string::npos ? path_ : path_.substr(slash + 1);
        if (auto fd = sys::OpenFolderWatch(folder); !fd.is_error()) folder_fd_ = fd.value();
      }
    }
    std::vector<int> fds;
    if (set_fd_ >= 0) fds.push_back(set_fd_);
    if (folder_fd_ >= 0) fds.push_back(folder_fd_);
    return fds;
  }

  bool TakeChanges() override {
    bool changed = false;
    if (set_fd_ >= 0 && ClockWasSet()) changed = true;
    if (folder_fd_ >= 0 && sys::TakeFolderEvents(folder_fd_, file_name_)) {
      look_ = true;
      changed = true;
    }
    return changed;
  }

  ~SystemClock() override {
    if (set_fd_ >= 0) sys::Close(set_fd_);
    if (folder_fd_ >= 0) sys::Close(folder_fd_);
  }

  ErrorOr<void> Set(const LocalTime& wanted) override {
    if (!wanted.IsValid()) return Error::Message("Invalid date or time");
    struct tm fields = {};
    fields.tm_year = wanted.year - 1900;
    fields.tm_mon = wanted.month - 1;
    fields.tm_mday = wanted.day;
    fields.tm_hour = wanted.hour;
    fields.tm_min = wanted.minute;
    fields.tm_sec = wanted.second;
    auto seconds = sys::MakeLocalTime(fields);
    if (seconds.is_error()) return Error::Message("Invalid date or time");
    int64_t wanted_ns = static_cast<int64_t>(seconds.value()) * kNanosPerSecond +
                        static_cast<int64_t>(wanted.hundredths) * 10'000'000;
    // Without a file offset_ns_ stays 0, so the new time shows through read_time once the system
    // clock has been set.
    if (path_.empty()) {
      struct timespec time;
      time.tv_sec = seconds.value();
      time.tv_nsec = static_cast<long>(wanted.hundredths) * 10'000'000;
      auto set = hooks_.set_time(time);
      if (set.is_error()) {
        int error = set.error().sys_errno();
        return Error(error, DosErrorFromErrno(error),
                     std::string("Cannot set the system clock: ") +
                         (error != 0 ? std::strerror(error) : set.error().message().c_str()));
      }
      return {};
    }
    struct timespec now = hooks_.read_time();
    // With the system at 10:00:00.25 on the 7th and 09:30:00.50 on the 8th wanted, the offset is
    // 84600.25 seconds.
    int64_t offset = wanted_ns - (static_cast<int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec);
    // The same bound as in ParseClockOffset, so an offset written here can be read back.
    if (offset > kLargestOffsetSeconds * kNanosPerSecond ||
        offset < -kLargestOffsetSeconds * kNanosPerSecond) {
      return Error::Message("Invalid date or time");
    }
    auto written = WriteClockFile(FormatClockOffset(offset) + "\n");
    if (written.is_error()) {
      return Error(written.error().sys_errno(), written.error().dos(),
                   "Cannot set the clock: " + written.error().message());
    }
    // Taken over only after the file is in place, so a failed write leaves the clock as it was.
    // The text holds every nanosecond, so a later look at the file finds the same value.
    offset_ns_ = offset;
    problem_reported_ = false;
    return {};
  }

 private:
  // Whether the system clock was set since the last look: the watch's read
  // fails with ECANCELED then, and it is armed again; its far moment (an
  // expiration) counts as a change too and arms it again.
  bool ClockWasSet() {
    auto read = hooks_.read_set_watch(set_fd_);
    if (read.is_error() && read.error().sys_errno() == EAGAIN) return false;
    (void)hooks_.arm_set_watch(set_fd_);
    return true;
  }

  // Reads the clock file; a problem keeps the last good offset and is
  // reported once, until the file is good again.
  void RefreshOffset() {
    // A missing file arrives here as empty text and parses as 0, so deleting the file drops the
    // offset instead of keeping the last one.
    auto content = ReadClockFile();
    if (content.is_error()) {
      Problem(content.error().message());
      return;
    }
    auto offset = ParseClockOffset(content.value());
    if (offset.is_error()) {
      Problem(path_ + ": " + Quoted(content.value()) + " is not a number of seconds");
      return;
    }
    offset_ns_ = offset.value();
    problem_reported_ = false;
  }

  // Whether the file may differ from the last time it was read: its
  // identity, size or times changed, or its last change came so close to
  // that read that a change just after it could carry the same timestamp
  // (file times follow a clock that moves in ticks).
  bool MayHaveChanged() {
    // When stat fails the mark keeps its defaults, so a file that stays missing compares equal
    // from look to look and is not opened again.
    auto st = sys::Stat(path_);
    FileMark mark;
    if (!st.is_error()) {
      const struct stat& f = st.value();
      mark = {true,
              f.st_dev,
              f.st_ino,
              f.st_size,
              f.st_mtim.tv_sec,
              f.st_mtim.tv_nsec,
              f.st_ctim.tv_sec,
              f.st_ctim.tv_nsec};
    }
    // have_mark_ makes the first look count as a change even if the file is missing, since mark_
    // would otherwise equal the default mark.
    const bool same = have_mark_ && mark == mark_;
    mark_ = mark;
    have_mark_ = true;
    // A file changed at 10.000 s and read at 10.030 s lies within the 0.050 s slack, so the next
    // look reads it again. Once a read comes more than the slack after the change, an equal mark
    // is enough to skip it.
    const bool racy =
        same && mark.exists &&
        mark.ctime_sec * kNanosPerSecond + mark.ctime_nsec + kTimestampSlackNs >= read_at_ns_;
    if (same && !racy) return false;
    // The machine's clock rather than hooks_.read_time, because the value is compared with file
    // times. It is taken before the read, so a change made during the read counts as later than
    // it.
    auto now = sys::ClockGetTime(CLOCK_REALTIME);
    read_at_ns_ =
        now.is_error() ? INT64_MAX : now.value().tv_sec * kNanosPerSecond + now.value().tv_nsec;
    return true;
  }

  // The flag is cleared by a good read or a successful Set(), after which a new problem is
  // reported again.
  void Problem(const std::string& what) {
    if (problem_reported_) return;
    problem_reported_ = true;
    hooks_.report("korvash: KORVASH_CLOCK_FILE " + what + "; the clock keeps the offset " +
                  FormatClockOffset(offset_ns_));
  }

  ErrorOr<std::string> ReadClockFile() {
    auto fd = sys::Open(path_, O_RDONLY);
    if (fd.is_error()) {
      if (fd.error().sys_errno() == ENOENT) return std::string();  // missing is 0
      return fd.release_error();
    }
    std::string content;
    // One byte more than the limit, so a single read can already show that the content is too
    // long.
    char buffer[kLargestClockFile + 1];
    for (;;) {
      auto n = sys::Read(fd.value(), buffer, sizeof buffer);
      if (n.is_error()) {
        sys::Close(fd.value());
        return Error::FromErrno(n.error().sys_errno(), "read " + path_);
      }
      if (n.value() == 0) break;
      content.append(buffer, n.value());
      if (content.size() > kLargestClockFile) break;  // too long to be a number
    }
    sys::Close(fd.value());
    return content;
  }

  // Writes a new file beside the clock file and renames it into place, so
  // that a reader sees the old offset or the new one, never a part.
  ErrorOr<void> WriteClockFile(const std::string& content) {
    // The temporary file lies in the same folder because a rename cannot cross file systems; the
    // pid keeps two running programs from sharing one name.
    std::string temporary = path_ + "." + std::to_string(sys::GetPid()) + ".new";
    auto fd = sys::Open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd.is_error() && fd.error().sys_errno() == EEXIST) {
      (void)sys::Unlink(temporary);  // left over by an earlier run with our pid
      fd = sys::Open(temporary, O_WRONLY | O_CREAT | O_EXCL, 0666);
    }
    if (fd.is_error()) return fd.release_error();
    // TRY returns from this lambda only, so the close and the clean-up below run on failure too.
    auto result = [&]() -> ErrorOr<void> {
      auto old = sys::Stat(path_);
      // The rename replaces the old file together with its mode, so its permission bits are copied
      // to the new one first. With no old file the mode given at creation stays.
      if (!old.is_error()) TRY(sys::Fchmod(fd.value(), old.value().st_mode & 07777));
      TRY(sys::WriteAll(fd.value(), content.data(), content.size()));
      // The content is forced to disk before the rename, so that a crash does not leave the name
      // on a file whose data was never stored.
      TRY(sys::Fsync(fd.value()));
      return {};
    }();
    sys::Close(fd.value());
    if (!result.is_error()) result = sys::Rename(temporary, path_);
    if (result.is_error()) (void)sys::Unlink(temporary);
    return result;
  }

  // What tells one state of the file from another: a rename into place changes the inode, while a
  // rewrite in place changes the times even if the size stays.
  struct FileMark {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
    bool operator==(const FileMark&) const = default;
  };
  // More than the step of the clock that file times follow.
  static constexpr int64_t kTimestampSlackNs = 50'000'000;

  std::string path_;
  SystemClockHooks hooks_;
  bool look_ = true;
  bool have_mark_ = false;
  FileMark mark_;
  int64_t read_at_ns_ = 0;  // real time just before the file was last read
  int64_t offset_ns_ = 0;
  // The local time of the second last read, shown_seconds_ from 1970.
  std::optional<LocalTime> shown_;
  int64_t shown_seconds_ = 0;
  bool problem_reported_ = false;
  bool watches_opened_ = false;
  int set_fd_ = -1;
  int folder_fd_ = -1;
  std::string file_name_;  // of the clock file, in its folder
};

}  // namespace

// Works in integers throughout, so no fraction is lost to floating point: "-90.5" gives 90 seconds
// and 500,000,000 ns, then -90,500,000,000.
ErrorOr<int64_t> ParseClockOffset(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  text = text.substr(begin, end - begin);
  if (text.empty()) return int64_t{0};
  bool negative = false;
  size_t i = 0;
  if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
  int64_t seconds = 0, nanos = 0;
  int whole_digits = 0, fraction_digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++whole_digits) {
    // Eleven digits at most keep the sum far from overflow before the real limit is tested below.
    // Leading zeros count as digits too.
    if (whole_digits >= 11) return Error::Message("clock offset too large");
    seconds = seconds * 10 + (text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    // The first fraction digit is worth 100,000,000 ns. After nine digits the scale is 0, so
    // further digits are accepted but add nothing.
    int64_t scale = kNanosPerSecond / 10;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++fraction_digits) {
      nanos += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  // Refuses text left over, as in "1e3", and a sign or point without a digit; "7." and ".5" pass.
  if (i != text.size() || whole_digits + fraction_digits == 0) {
    return Error::Message("not a number of seconds");
  }
  if (seconds > kLargestOffsetSeconds) return Error::Message("clock offset too large");
  int64_t ns = seconds * kNanosPerSecond + nanos;
  return negative ? -ns : ns;
}

std::string FormatClockOffset(int64_t offset_ns) {
  bool negative = offset_ns < 0;
  // Negated as an unsigned number, because the lowest int64_t has no positive counterpart.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(offset_ns) : offset_ns;
  std::string text = (negative ? "-" : "") + std::to_string(magnitude / kNanosPerSecond);
  uint64_t fraction = magnitude % kNanosPerSecond;
  if (fraction != 0) {
    char digits[16];
    // Padded to nine digits so that 1 ns becomes ".000000001". The zeros at the end are then
    // dropped; a fraction other than 0 makes that loop stop at a digit.
    std::snprintf(digits, sizeof digits, ".%09llu", static_cast<unsigned long long>(fraction));
    std::string f = digits;
    while (f.back() == '0') f.pop_back();
    text += f;
  }
  return text;
}

std::optional<LocalTime> HostLocalTime(int64_t seconds) {
  auto fields = sys::LocalTimeOf(static_cast<time_t>(seconds));
  if (fields.is_error()) return std::nullopt;
  const struct tm& tm = fields.value();
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec > 59 ? 59 : tm.tm_sec,
                   0};
}

SystemClockHooks RealSystemClockHooks() {
  SystemClockHooks hooks;
  hooks.read_time = [] {
    auto now = sys::ClockGetTime(CLOCK_REALTIME);
    return now.is_error() ? timespec{} : now.value();
  };
  hooks.set_time = [](const struct timespec& time) {
    return sys::ClockSetTime(CLOCK_REALTIME, time);
  };
  hooks.report = [](std::string_view line) {
    std::string text(line);
    text += '\n';
    (void)sys::WriteAll(2, text.data(), text.size());
  };
  hooks.open_set_watch = [] { return sys::OpenClockSetWatch(); };
  hooks.read_set_watch = [](int fd) { return sys::ReadTimer(fd); };
  hooks.arm_set_watch = [](int fd) { return sys::ArmClockSetWatch(fd); };
  return hooks;
}

std::unique_ptr<Clock> MakeSystemClock(const std::string& clock_file, SystemClockHooks hooks) {
  return std::make_unique<SystemClock>(clock_file, std::move(hooks));
}

std::unique_ptr<Clock> MakeSystemClock(const std::string& clock_file) {
  return MakeSystemClock(clock_file, RealSystemClockHooks());
}

}  // namespace korvash
