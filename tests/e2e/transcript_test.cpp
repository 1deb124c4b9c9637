// The session transcript of the real program (KORVASH_TRANSCRIPT): a remote
// caller on a raw line, so that the caller's bytes are exactly what the
// program sent.  The file must read as asciicast v2, its text must be the
// caller's bytes in order, and the typed password must be nowhere.
#include <dirent.h>
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "base/cp437.h"
#include "harness/file_bytes.h"
#include "harness/host_fixture.h"
#include "harness/key_bytes.h"
#include "harness/program_run.h"
#include "harness/temp_dir.h"
#include "platform/line/asciicast.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

constexpr char kWrongPassword[] = "Wrong4Sure";

std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> files;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return files;
  while (struct dirent* entry = ::readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    if (entry->d_type == DT_DIR) {
      for (const std::string& inner : FilesUnder(path)) files.push_back(inner);
    } else {
      files.push_back(path);
    }
  }
  ::closedir(d);
  return files;
}

struct Cast {
  std::string header;
  std::vector<AsciicastEvent> events;
  std::string text;  // the events' texts in order
};

// Reads a transcript, failing the test where a line is not asciicast v2.
Cast ReadCast(const std::string& path) {
  Cast cast;
  std::istringstream in(ReadWhole(path));
  std::string line;
  std::getline(in, cast.header);
  EXPECT_THAT(cast.header, MatchesRegex("\\{\"version\": 2, \"width\": 80, \"height\": 25, "
                                        "\"timestamp\": [0-9]+, \"title\": \"Korvash node 1\"\\}"));
  double last = 0;
  while (std::getline(in, line)) {
    auto event = ParseAsciicastEvent(line);
    if (!event) {
      ADD_FAILURE() << "not an event: " << line;
      continue;
    }
    EXPECT_EQ(event->type, "o");
    EXPECT_GE(event->seconds, last) << line;
    last = event->seconds;
    cast.text += event->text;
    cast.events.push_back(std::move(*event));
  }
  return cast;
}

// The demo's sysop on node 1, logged on at 10:00 of the program's clock.
struct RemoteHostFixture : HostFixture {
  RemoteHostFixture() : HostFixture(RemoteHost()) {
    SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
  }
};

RunOptions RemoteRun(const std::string& transcript) {
  RunOptions options;
  options.args = {"1"};
  options.charset = "cp437";
  options.line = LineKind::kRaw;
  options.env["KORVASH_TRANSCRIPT"] = transcript;
  return options;
}

// What the Debian player makes of the file: `asciinema cat` (which wants a
// terminal) writes the recorded text to a file as UTF-8.
std::string PlayerText(const HostFixture& host, const std::string& cast) {
  const std::string out = host.home_dir() + "/played.txt";
  RunOptions options;
  options.program = {"/bin/sh", "-c", "exec asciinema cat \"$0\" > \"$1\"", cast, out};
  options.env["PATH"] = "/usr/bin:/bin";
  ProgramRun player(host, options);
  EXPECT_EQ(player.WaitExit(milliseconds(20000)), 0) << player.transcript(kConsole);
  return ReadWhole(out);
}

TEST(SessionTranscript, AWrongThenARightPasswordAListingAndAHangUp) {
  RemoteHostFixture host;
  TempDir folder;
  std::vector<std::string> callers;
  std::string standard_error;

  {  // The wrong password ends the first session at once.
    ProgramRun run(host, RemoteRun(folder.path()));
    ASSERT_TRUE(run.Expect(kCaller, kPasswordPrompt));
    run.Send(kCaller, std::string(kWrongPassword) + "\r");
    ASSERT_TRUE(run.Expect(kCaller, "XXXXXXXXXX"));
    EXPECT_EQ(run.WaitExit(milliseconds(10000)), 0);
    callers.push_back(run.transcript(kCaller));
    standard_error += run.transcript(kConsole);
  }
  {  // The right one, DIR, and the caller hangs up at the prompt.
    ProgramRun run(host, RemoteRun(folder.path() + "/"));
    ASSERT_TRUE(run.LogIn(kCaller, host.password()));
    run.Send(kCaller, "dir\r");
    ASSERT_TRUE(run.Expect(kCaller, "full pathname"));
    run.Send(kCaller, "C:\\\r");
    ASSERT_TRUE(run.Expect(kCaller, "bytes free"));
    ASSERT_TRUE(run.Expect(kCaller, "[Press any key]"));
    run.Send(kCaller, " ");
    ASSERT_TRUE(run.Expect(kCaller, kPrompt));
    run.HangUpCaller();
    EXPECT_EQ(run.WaitExit(milliseconds(10000)), 0);
    callers.push_back(run.transcript(kCaller));
    standard_error += run.transcript(kConsole);
  }

  std::vector<std::string> casts = FilesUnder(folder.path());
  std::sort(casts.begin(), casts.end());
  ASSERT_EQ(casts.size(), 2u);
  // The two files of one second and node differ by the process number; take
  // them in the order of their headers' times and then by content.
  std::vector<Cast> read;
  for (const std::string& path : casts) {
    EXPECT_THAT(path, MatchesRegex(".*/korvash-node1-[0-9]{8}-[0-9]{6}-[0-9]+\\.cast"));
    read.push_back(ReadCast(path));
  }
  if (read[0].text.find("Directory of") != std::string::npos) std::swap(read[0], read[1]);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "wrong password" : "right password");
    EXPECT_EQ(EscapeBytes(read[i].text), EscapeBytes(callers[i]));
  }
  EXPECT_THAT(read[1].text, HasSubstr("Directory of"));
  // The player shows the caller's code page 437 text, converted back here.
  for (size_t i = 0; i < casts.size(); ++i) {
    const std::string played = cp437::FromUtf8(PlayerText(host, casts[i]));
    EXPECT_TRUE(played == read[0].text || played == read[1].text) << EscapeBytes(played);
  }

  // Neither password, in any letter case, is anywhere: the host's files
  // (but korvash.ctl, where the operator keeps it), the transcripts, the
  // logs among the host's files, standard error and the console.
  std::vector<std::string> files = FilesUnder(host.host_dir());
  for (const std::string& cast : casts) files.push_back(cast);
  for (std::string secret : {std::string(kWrongPassword), host.password()}) {
    for (std::string form : {secret, cp437::FromUtf8(secret)}) {
      std::string upper = form, lower = form;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const std::string& shown : {form, upper, lower}) {
        SCOPED_TRACE(shown);
        for (const std::string& file : files) {
          if (file.ends_with("/korvash.ctl")) continue;
          EXPECT_THAT(ReadWhole(file), Not(HasSubstr(shown))) << file;
        }
        EXPECT_THAT(standard_error, Not(HasSubstr(shown)));
        for (const std::string& caller : callers) EXPECT_THAT(caller, Not(HasSubstr(shown)));
      }
    }
  }
}

TEST(SessionTranscript, AKilledSessionLeavesAReadableFile) {
  RemoteHostFixture host;
  TempDir folder;
  const std::string file = folder.Join("node1.cast");
  ProgramRun run(host, RemoteRun(file));
  ASSERT_TRUE(run.LogIn(kCaller, host.password()));
  // The prompt reaches the file while the program waits for a key.
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(5000);
  while (ReadWhole(file).find(kPrompt) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    (void)run.Expect(kCaller, "\x01 nothing sends this", milliseconds(50));
  }
  ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
  EXPECT_EQ(run.WaitExit(), 128 + SIGKILL);
  const Cast cast = ReadCast(file);
  EXPECT_THAT(cast.text, HasSubstr(kPrompt));
  EXPECT_EQ(EscapeBytes(cast.text), EscapeBytes(run.transcript(kCaller)));
}

TEST(SessionTranscript, ATranscriptThatCannotBeWrittenIsToldOnceAndTheSessionGoesOn) {
  RemoteHostFixture host;
  ProgramRun run(host, RemoteRun("/dev/full"));
  ASSERT_TRUE(run.LogIn(kCaller, host.password()));
  run.Send(kCaller, "dir\r");
  ASSERT_TRUE(run.Expect(kCaller, "full pathname"));
  run.Send(kCaller, "C:\\\r");
  ASSERT_TRUE(run.Expect(kCaller, "bytes free"));
  ASSERT_TRUE(run.Expect(kCaller, "[Press any key]"));
  run.Send(kCaller, " ");
  ASSERT_TRUE(run.Expect(kCaller, kPrompt));
  run.Send(kCaller, "exit\r");
  ASSERT_TRUE(run.Expect(kCaller, "Returning you to"));
  EXPECT_EQ(run.WaitExit(milliseconds(10000)), 0);
  const std::string& console = run.transcript(kConsole);
  const std::string told = "KORVASH_TRANSCRIPT /dev/full: ";
  ASSERT_THAT(console, HasSubstr(told));
  EXPECT_EQ(console.find(told), console.rfind(told));
}

}  // namespace
}  // namespace korvash::testing
