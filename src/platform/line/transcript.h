// The session transcript (KORVASH_TRANSCRIPT): what the caller was sent,
// with its timing, as an asciicast v2 file that `asciinema play` replays.
//
// The file is written as the session goes: bytes recorded are gathered into
// one output event, which is written (one write, a whole line) when the line
// is flushed and the event is at least `min_interval` old or holds
// `max_event` bytes, and always when the transcript goes.  A session that is
// killed thus leaves a readable file up to its last moments.  Only the bytes
// the program sends are recorded, never what the caller types, so a typed
// password (echoed as "X"s) cannot appear in it.
//
// A transcript that cannot be opened or written is reported once (through
// `report`) and then records nothing more; it never stops the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvash {

struct TranscriptSettings {
  // A file (created or emptied), or an existing folder: then a new file
  // "korvash-node<N>-<YYYYMMDD>-<HHMMSS>-<pid>.cast" in it for this session.
  std::string path;
  int node = 0;
  int width = 80;
  int height = 25;
  std::chrono::milliseconds min_interval{20};
  size_t max_event = 64 * 1024;
  // Seconds since 1970 (the header's timestamp and the file's name) and the
  // steady clock of the events; unset: the system's clocks.
  std::function<int64_t()> wall_clock;
  std::function<std::chrono::steady_clock::time_point()> steady_clock;
  std::function<void(const std::string& message)> report;
};

class Transcript {
 public:
  // Opens the file and writes the header; a failure is reported and gives a
  // transcript that records nothing.
  static std::unique_ptr<Transcript> Open(TranscriptSettings settings);
  ~Transcript();
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // Bytes sent to the caller, in code page 437.  The drivers send a byte at
  // a time, so this only keeps them; the event's text is made when it is
  // written.
  void Record(std::span<const uint8_t> bytes) {
    if (failed_ || bytes.empty()) return;
    if (pending_.empty()) event_start_ = Now();
    pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (pending_.size() >= settings_.max_event) Write();
  }
  // The line was flushed: writes the gathered event when it is due.
  void Flush();
  // When a flush would write the gathered event; nothing when none waits.
  std::optional<std::chrono::steady_clock::time_point> FlushDue() const {
    if (failed_ || pending_.empty()) return std::nullopt;
    return event_start_ + settings_.min_interval;
  }
  // Writes the gathered event now.
  void Write();

  // The file written ("" when none could be opened).
  const std::string& path() const { return path_; }
  bool failed() const { return failed_; }

 private:
  explicit Transcript(TranscriptSettings settings) : settings_(std::move(settings)) {}
  void Fail(std::string_view what);
  std::chrono::steady_clock::time_point Now() const;

  TranscriptSettings settings_;
  std::string path_;
  int fd_ = -1;
  bool failed_ = false;
  std::chrono::steady_clock::time_point start_{};
  std::chrono::steady_clock::time_point event_start_{};
  std::string pending_;  // the caller's bytes of the event being gathered
  std::string line_;     // the event's line, made when it is written
};

}  // namespace korvash
