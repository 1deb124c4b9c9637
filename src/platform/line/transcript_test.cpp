/*
 * Exercises the transcript alone and then behind a link, judging both by the file that results.
 * Recording supplies settings with a fixed wall clock, a steady clock that moves only when a test
 * advances it, and a list that collects reports, so event times and failure counts can be checked
 * exactly. The tests read the file back with Lines(), where the first line is the header and each
 * later one an event. The link tests put a FakeLink inside WithTranscript() and compare what it
 * was sent with what was recorded.
 */
#include "platform/line/transcript.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/link_fake.h"
#include "harness/temp_dir.h"
#include "platform/line/asciicast.h"
#include "platform/line/transcript_link.h"

namespace korvash {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The span points into the caller's text and copies nothing, so the text must live until the call
// that takes the span is over.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Reads the file afresh on each call, so a test sees just what has reached the file, not what the
// transcript still holds. A missing file gives an empty vector.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A transcript on a clock the test moves.
struct Recording {
  // The clock and report callbacks capture this, and copies of the settings keep pointing here. A
  // Recording must therefore stay where it is and outlive the transcripts and links made from it;
  // the tests declare it first so that it is destroyed last.
  explicit Recording(std::string path) {
    settings.path = std::move(path);
    settings.node = 3;
    settings.wall_clock = [] { return int64_t{1766400000}; };
    settings.steady_clock = [this] { return now; };
    settings.report = [this](const std::string& message) { reports.push_back(message); };
  }
  std::unique_ptr<Transcript> Open() { return Transcript::Open(settings); }

  TranscriptSettings settings;
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  std::vector<std::string> reports;
};

TEST(Transcript, GathersEventsAndWritesThemWhenTheLineIsFlushed) {
  testing::TempDir dir;
  Recording r(dir.Join("session.cast"));
  auto t = r.Open();
  ASSERT_FALSE(t->failed());
  EXPECT_EQ(Lines(t->path()).size(), 1u);  // the header is there at once

  r.now += milliseconds(250);
  t->Record(Bytes("Korvash System "));
  t->Record(Bytes("Password: "));
  t->Flush();  // too young: kept for more
  EXPECT_EQ(Lines(t->path()).size(), 1u);
  // The gathered event is now 30 ms old, which is enough for Flush() to write it.
  r.now += milliseconds(30);
  t->Flush();
  r.now += milliseconds(1000);
  t->Record(Bytes("XXXX\r\n"));
  t->Write();
  t->Flush();  // nothing gathered: nothing written

  const std::vector<std::string> lines = Lines(t->path());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "{\"version\": 2, \"width\": 80, \"height\": 25, \"timestamp\": 1766400000, "
            "\"title\": \"Korvash node 3\"}");
  // Both records make one event, stamped with the time of the first: 250 ms after the opening, not
  // the 280 ms at which it was written.
  EXPECT_EQ(lines[1], "[0.250000, \"o\", \"Korvash System Password: \"]");
  // 250 + 30 + 1000 ms have passed since the opening.
  EXPECT_EQ(lines[2], "[1.280000, \"o\", \"XXXX\\r\\n\"]");
  EXPECT_TRUE(r.reports.empty());
}

TEST(Transcript, ALargeEventIsWrittenWithoutWaitingForAFlush) {
  testing::TempDir dir;
  Recording r(dir.Join("big.cast"));
  r.settings.max_event = 1000;
  auto t = r.Open();
  const std::string chunk(600, '\xB0');
  t->Record(Bytes(chunk));
  // The first 600 bytes stay below the limit of 1000; the second 600 pass it, and both chunks go
  // out as a single event.
  t->Record(Bytes(chunk));  // 1200 bytes: written
  t->Record(Bytes("tail"));
  std::vector<std::string> lines = Lines(t->path());
  ASSERT_EQ(lines.size(), 2u);
  auto event = ParseAsciicastEvent(lines[1]);
  ASSERT_TRUE(event);
  // 0xB0 is not ASCII, so this also checks that such bytes come back from the file unchanged.
  EXPECT_EQ(event->text, chunk + chunk);
  t.reset();  // the rest goes when the transcript goes
  lines = Lines(dir.Join("big.cast"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(ParseAsciicastEvent(lines[2])->text, "tail");
}

TEST(Transcript, AFolderGetsOnePrivateFilePerSession) {
  testing::TempDir dir;
  Recording r(dir.path());
  auto first = r.Open();
  ASSERT_FALSE(first->failed());
  EXPECT_THAT(first->path(),
              MatchesRegex(dir.path() + "/korvash-node3-[0-9]{8}-[0-9]{6}-[0-9]+\\.cast"));
  struct stat info;
  ASSERT_EQ(::stat(first->path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The same second and process: the name is taken, which is reported.
  Recording again(dir.path() + "/");
  // The fixed wall clock gives both sessions the same second, and the trailing slash must not lead
  // to a different name.
  auto second = again.Open();
  EXPECT_TRUE(second->failed());
  EXPECT_EQ(again.reports.size(), 1u);
}

// A named file is the owner's alone whether it is new or not, and a link
// (symbolic or a second name of another file) planted under that name is
// refused: the file it leads to keeps its bytes and its mode.
TEST(Transcript, ANamedFileIsPrivateAndNeverReachedThroughALink) {
  testing::TempDir dir;
  const std::string other = dir.Join("other.txt");
  std::ofstream(other) << "someone's file\n";
  ::chmod(other.c_str(), 0644);
  // lstat() looks at the name itself and does not follow a symbolic link. The 07777 returned on
  // failure cannot equal a real result, which is masked to 0777.
  auto mode_of = [](const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777u;
  };
  for (const char* kind : {"symbolic", "hard"}) {
    const std::string planted = dir.Join(std::string(kind) + ".cast");
    if (std::string(kind) == "symbolic") {
      ASSERT_EQ(::symlink(other.c_str(), planted.c_str()), 0);
    } else {
      ASSERT_EQ(::link(other.c_str(), planted.c_str()), 0);
    }
    Recording r(planted);
    auto t = r.Open();
    EXPECT_TRUE(t->failed()) << kind;
    // Recording after the refusal must be harmless: nothing may reach the other file, and the
    // report count below must stay at one.
    t->Record(Bytes("recorded"));
    t->Write();
    EXPECT_EQ(Lines(other), std::vector<std::string>{"someone's file"}) << kind;
    EXPECT_EQ(mode_of(other), 0644u) << kind;
    EXPECT_EQ(r.reports.size(), 1u) << kind;
  }
  const std::string old_file = dir.Join("old.cast");
  std::ofstream(old_file) << "an older session\n";
  ::chmod(old_file.c_str(), 0644);
  Recording r(old_file);
  auto t = r.Open();
  ASSERT_FALSE(t->failed());
  EXPECT_EQ(mode_of(old_file), 0600u);
  t->Write();
  const auto lines = Lines(old_file);
  ASSERT_FALSE(lines.empty());
  // The header has replaced the old first line, so the file was emptied and not appended to.
  EXPECT_EQ(lines[0].find("an older session"), std::string::npos);
}

TEST(Transcript, AFailureIsReportedOnceAndRecordsNothingMore) {
  testing::TempDir dir;
  {
    Recording r(dir.Join("missing/folder/file.cast"));
    auto t = r.Open();
    EXPECT_TRUE(t->failed());
    t->Record(Bytes("text"));
    t->Write();
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_THAT(r.reports[0],
                HasSubstr("KORVASH_TRANSCRIPT " + dir.Join("missing/folder/file.cast")));
    EXPECT_THAT(r.reports[0], HasSubstr("the session goes on without it"));
  }
  {
    // A disk that is full: every write fails.
    Recording r("/dev/full");
    auto t = r.Open();
    t->Record(Bytes("text"));
    t->Write();
    // The second round must neither bring the transcript back nor add another report.
    t->Record(Bytes("more"));
    t->Write();
    EXPECT_TRUE(t->failed());
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_THAT(r.reports[0], HasSubstr("/dev/full"));
  }
}

TEST(TranscriptLink, RecordsWhatTheConnectedCallerIsSent) {
  testing::TempDir dir;
  Recording r(dir.Join("line.cast"));
  // The test's clock stands still, so with any longer interval the Flush() below would keep the
  // event as too young.
  r.settings.min_interval = milliseconds(0);
  auto fake = std::make_unique<FakeLink>();
  // Taken before the fake is moved into the wrapper, which owns it from then on; the reference is
  // good while link lives.
  FakeLink& inner = *fake;
  inner.opened = false;
  std::unique_ptr<Link> link = WithTranscript(std::move(fake), r.settings);

  link->Send(std::string_view("before the caller"));  // not open: nothing goes out
  ASSERT_FALSE(link->Open().is_error());
  link->Send(std::string_view("Hello\r\n"));
  link->Flush();
  EXPECT_EQ(inner.flushes, 1);
  link->Send(std::string_view("\xC9\xCD\xBB"));
  link->SetDtr(false);  // the hang-up writes what was gathered
  link->Send(std::string_view("after the hang-up"));
  EXPECT_EQ(inner.sent, "Hello\r\n\xC9\xCD\xBB");

  const std::vector<std::string> lines = Lines(dir.Join("line.cast"));
  ASSERT_EQ(lines.size(), 3u);
  std::string text;
  // Starts at 1 to skip the header. The events are joined because the comparison is about bytes
  // and their order, not about how they were grouped.
  for (size_t i = 1; i < lines.size(); ++i) {
    auto event = ParseAsciicastEvent(lines[i]);
    ASSERT_TRUE(event) << lines[i];
    text += event->text;
  }
  EXPECT_EQ(text, inner.sent);
}

TEST(TranscriptLink, ALinkThatCannotOpenMakesNoTranscript) {
  testing::TempDir dir;
  Recording r(dir.Join("never.cast"));
  auto fake = std::make_unique<FakeLink>();
  fake->open_error = "no caller";
  std::unique_ptr<Link> link = WithTranscript(std::move(fake), r.settings);
  EXPECT_TRUE(link->Open().is_error());
  // Destroying the link closes any transcript it had, so the check below also covers a file made
  // that late.
  link.reset();
  EXPECT_FALSE(std::ifstream(dir.Join("never.cast")).good());
}

}  // namespace
}  // namespace korvash
