// DOWNLOAD of the real program to a caller whose end of the line is Debian's
// lrzsz receiver (rz, rb, rx): on a raw line the receiver has the socket
// itself; on a telnet line it is behind the test's own telnet client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "harness/e2e_session.h"
#include "harness/file_bytes.h"
#include "harness/host_fixture.h"
#include "harness/key_bytes.h"
#include "harness/program_run.h"
#include "harness/screen_bytes.h"
#include "harness/temp_dir.h"
#include "host/records.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;

const std::string kReady = "Ready to Send File(s) (Ctrl-X to Cancel)\r\n";

// Random bytes with every value, and runs of the bytes that telnet (255)
// and the transfer protocols (Ctrl-X, XON, XOFF) treat specially.
std::string TestBytes(size_t size, unsigned seed) {
  // std::mt19937 yields the same sequence for the same seed on every platform, so a test can call
  // TestBytes again with the same size and seed to get the expected contents instead of keeping
  // them.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(random() & 0xFF);
  const char special[] = {'\xff', '\x18', '\x11', '\x13', '\r', '\0'};
  // Every 509 bytes a run of four equal bytes is written over the random ones, taking the special
  // values in turn: offset 0 gets 0xFF, 509 gets Ctrl-X, 2545 gets NUL and 3054 gets 0xFF again.
  // The bound keeps a run inside the string, so the length never changes, and a size of 8 or less
  // gets no run.
  for (size_t i = 0; i + 8 < size; i += 509) {
    bytes.replace(i, 4, 4, special[(i / 509) % sizeof special]);
  }
  return bytes;
}

// A remote session for downloads on a plain terminal without pauses, so
// that the caller's transcript is the texts, with a folder for what the
// caller receives.
SessionSetup DownloadSetup(LineKind line, const std::string& port_driver,
                           std::map<std::string, std::string> env) {
  SessionSetup setup = RemoteNode();
  setup.line = line;
  setup.config = {port_driver};
  setup.caller = {"GraphicsMode=0", "PageLength=0"};
  setup.env = std::move(env);
  return setup;
}

class Download : public E2eSession {
 public:
  explicit Download(LineKind line, const std::string& port_driver = "PortDriver=0",
                    std::map<std::string, std::string> env = {})
      : E2eSession(DownloadSetup(line, port_driver, std::move(env))) {
    received = host.home_dir() + "/received";
    ::mkdir(received.c_str(), 0700);
  }

  void Put(const std::string& relative, const std::string& bytes) {
    WriteWhole(host.host_dir() + "/" + relative, bytes);
  }

  // DOWNLOAD of `name` with the protocol of `key` ("\r" for the default).
  void Start(const std::string& name, const std::string& key) {
    // Each key is sent only after the prompt it answers has appeared. The method returns when the
    // Ready line is out, which is the moment to start the receiver.
    run->Send(kCaller, "download " + name + "\r");
    ASSERT_TRUE(run->Expect(kCaller, "Protocol (? for list) [Enter=Zmodem]: "));
    run->Send(kCaller, key);
    ASSERT_TRUE(run->Expect(kCaller, kReady));
  }

  // The receiver works in `received`, so a file is looked for there under the name it arrived
  // with. The default arguments give an undisturbed transfer; `act` and `act_after` make the
  // caller interfere after that many bytes.
  int Receive(std::vector<std::string> argv, CallerProgram::Via via = CallerProgram::Via::kDirect,
              CallerProgram::Act act = CallerProgram::Act::kNone, size_t act_after = 0) {
    CallerProgram program;
    program.argv = std::move(argv);
    program.directory = received;
    program.via = via;
    program.act = act;
    program.act_after = act_after;
    return run->RunCallerProgram(program);
  }

  // Reads the first user record from the disk rather than from the session. A missing file, a
  // short one and an unreadable record all give 0, which matches no expected protocol letter.
  char StoredDefault() const {
    const std::string data = host.ReadHostFile("DATA/userfile.dat").value_or("");
    // The span below covers kSize bytes whatever the string holds, so a shorter file has to be
    // turned away first.
    if (data.size() < UserRecord::kSize) return 0;
    auto record = UserRecord::FromBytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), UserRecord::kSize));
    return record.is_error() ? 0 : record.value().DefaultProtocol();
  }

  std::string received;
};

TEST(Download, AMegabyteArrivesWholeWithEachProtocolOnRawAndTelnetLines) {
  struct Case {
    LineKind line;
    std::string key;
    std::vector<std::string> receiver;
    CallerProgram::Via via;
    char stored;
  };
  const Case cases[] = {
      {LineKind::kRaw, "\r", {"rz", "-b", "-y"}, CallerProgram::Via::kDirect, 'Z'},
      {LineKind::kRaw, "Y", {"rb", "-b", "-y"}, CallerProgram::Via::kDirect, 'Y'},
      {LineKind::kRaw, "X", {"rx", "-b", "RANDOM.BIN"}, CallerProgram::Via::kDirect, 'X'},
      {LineKind::kTelnet, "Z", {"rz", "-b", "-y"}, CallerProgram::Via::kTelnetRelay, 'Z'},
      {LineKind::kTelnet, "X", {"rx", "-b", "RANDOM.BIN"}, CallerProgram::Via::kTelnetRelay, 'X'},
  };
  const std::string bytes = TestBytes(1 << 20, 12);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.receiver.front() + (c.line == LineKind::kTelnet ? " on telnet" : " on raw"));
    Download d(c.line);
    d.Put("FILES/RANDOM.BIN", bytes);
    ASSERT_NO_FATAL_FAILURE(d.LogIn());
    if (c.line == LineKind::kTelnet) {
      // The caller's telnet client sends binary both ways, as a terminal
      // program that speaks ZModem does.
      d.run->Send(kCaller, std::string("\xff\xfb\x00\xff\xfd\x00", 6));
    }
    ASSERT_NO_FATAL_FAILURE(d.Start("c:\\files\\random.bin", c.key));
    EXPECT_EQ(d.Receive(c.receiver, c.via), 0);
    const std::string got = ReadWhole(d.received + "/RANDOM.BIN");
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_TRUE(got == bytes) << "the file differs";
    // The session goes on at the prompt; the operator saw who downloads.
    EXPECT_TRUE(d.run->Expect(kCaller, kPrompt, milliseconds(10000)));
    EXPECT_NE(d.run->transcript(kConsole).find("#1 Sysop (Reed Calloway) SL 255 \r\n"),
              std::string::npos);
    EXPECT_EQ(d.StoredDefault(), c.stored);
  }
}

// A caller whose texts are converted to UTF-8 still gets the file's own
// bytes: the transfer has the line itself.
TEST(Download, AUtf8CallersFileArrivesByteExact) {
  const std::string bytes = TestBytes(1 << 18, 21);
  for (LineKind line : {LineKind::kRaw, LineKind::kTelnet}) {
    SCOPED_TRACE(line == LineKind::kTelnet ? "telnet" : "raw");
    Download d(line, "PortDriver=0", {{"KORVASH_LINE_CHARSET", "utf8"}});
    d.Put("FILES/RANDOM.BIN", bytes);
    ASSERT_NO_FATAL_FAILURE(d.LogIn());
    if (line == LineKind::kTelnet) d.run->Send(kCaller, std::string("\xff\xfb\x00\xff\xfd\x00", 6));
    ASSERT_NO_FATAL_FAILURE(d.Start("c:\\files\\random.bin", "Z"));
    EXPECT_EQ(
        d.Receive({"rz", "-b", "-y"}, line == LineKind::kTelnet ? CallerProgram::Via::kTelnetRelay
                                                                : CallerProgram::Via::kDirect),
        0);
    EXPECT_TRUE(ReadWhole(d.received + "/RANDOM.BIN") == bytes) << "the file differs";
    // The texts after it are UTF-8 again: the prompt's colours as before.
    EXPECT_TRUE(d.run->Expect(kCaller, kPrompt, milliseconds(10000)));
  }
}

TEST(Download, ThePortIsTheSessionsAgainAfterwardsWhateverTheDriver) {
  const std::string bytes = TestBytes(200000, 5);
  for (const char* driver : {"PortDriver=1", "PortDriver=2"}) {
    SCOPED_TRACE(driver);
    Download d(LineKind::kRaw, driver);
    d.Put("FILES/RANDOM.BIN", bytes);
    ASSERT_NO_FATAL_FAILURE(d.LogIn());
    for (int run = 0; run < 2; ++run) {
      ASSERT_NO_FATAL_FAILURE(d.Start("c:\\files\\random.bin", "\r"));
      EXPECT_EQ(d.Receive({"rz", "-b", "-y"}), 0);
      EXPECT_TRUE(ReadWhole(d.received + "/RANDOM.BIN") == bytes);
      EXPECT_TRUE(d.run->Expect(kCaller, kPrompt, milliseconds(10000)));
    }
    // The caller's keys reach the session again.
    d.run->Send(kCaller, "time\r");
    EXPECT_TRUE(d.run->Expect(kCaller, "Current system time is: "));
  }
}

TEST(Download, AWildcardBatchArrivesWhole) {
  Download d(LineKind::kRaw);
  ::mkdir((d.host.host_dir() + "/FILES/BATCH").c_str(), 0700);
  const std::vector<std::string> names = {"ONE.BIN", "TWO.BIN", "THREE.BIN"};
  for (size_t i = 0; i < names.size(); ++i) {
    d.Put("FILES/BATCH/" + names[i], TestBytes(100000 + i * 7777, static_cast<unsigned>(i)));
  }
  ASSERT_NO_FATAL_FAILURE(d.LogIn());
  d.run->Send(kCaller, "download c:\\files\\batch\\*.*\r");
  ASSERT_TRUE(d.run->Expect(kCaller, "Batch Download (byte total unavailable)"));
  ASSERT_TRUE(d.run->Expect(kCaller, "[Enter=Zmodem]: "));
  d.run->Send(kCaller, "\r");
  ASSERT_TRUE(d.run->Expect(kCaller, kReady));
  EXPECT_EQ(d.Receive({"rz", "-b", "-y"}), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(ReadWhole(d.received + "/" + names[i]) ==
                TestBytes(100000 + i * 7777, static_cast<unsigned>(i)))
        << names[i];
  }
  EXPECT_TRUE(d.run->Expect(kCaller, kPrompt, milliseconds(10000)));
}

TEST(Download, CtrlXFromTheCallerCancelsAndTheSessionGoesOn) {
  for (LineKind line : {LineKind::kRaw, LineKind::kTelnet}) {
    Download d(line);
    d.Put("FILES/BIG.BIN", TestBytes(8 << 20, 3));
    ASSERT_NO_FATAL_FAILURE(d.LogIn());
    ASSERT_NO_FATAL_FAILURE(d.Start("c:\\files\\big.bin", "\r"));
    d.Receive(
        {"rz", "-b", "-y"},
        line == LineKind::kRaw ? CallerProgram::Via::kRelay : CallerProgram::Via::kTelnetRelay,
        CallerProgram::Act::kCancel, 64 * 1024);
    EXPECT_TRUE(d.run->Expect(kCaller, kPrompt, milliseconds(15000)));
    d.run->Send(kCaller, "time\r");
    EXPECT_TRUE(d.run->Expect(kCaller, "Current system time is: "));
    EXPECT_FALSE(d.run->WaitExit(milliseconds(100)));
  }
}

TEST(Download, TheCallerHangingUpMidTransferEndsTheSessionAsALostCarrier) {
  for (LineKind line : {LineKind::kRaw, LineKind::kTelnet}) {
    Download d(line);
    d.Put("FILES/BIG.BIN", TestBytes(8 << 20, 4));
    ASSERT_NO_FATAL_FAILURE(d.LogIn());
    ASSERT_NO_FATAL_FAILURE(d.Start("c:\\files\\big.bin", "\r"));
    d.Receive(
        {"rz", "-b", "-y"},
        line == LineKind::kRaw ? CallerProgram::Via::kRelay : CallerProgram::Via::kTelnetRelay,
        CallerProgram::Act::kHangUp, 64 * 1024);
    EXPECT_EQ(d.run->WaitExit(milliseconds(15000)), 0);
    const std::string host_log = d.host.ReadHostFile("DATA/BBS.LOG").value_or("");
    EXPECT_EQ(Count(host_log, "CH 1 Carrier Lost!\r\n"), 1u) << host_log;
    EXPECT_EQ(Count(host_log, "CH 1 !!!!!CARRIER LOST!!!!!\r\n"), 1u) << host_log;
  }
}

// A caller who stays connected but stops reading mid-transfer (sz blocked
// in its send) is taken, once the line has taken nothing for the stall
// limit (shortened for the test), as a caller who hung up: sz is ended and
// the session ends as a lost carrier.
TEST(Download, ACallerWhoStopsReadingIsTakenAsAHangUp) {
  for (LineKind line : {LineKind::kRaw, LineKind::kTelnet}) {
    SCOPED_TRACE(line == LineKind::kRaw ? "raw" : "telnet");
    Download d(line, "PortDriver=0", {{"KORVASH_TEST_DOWNLOAD_STALL_MS", "1500"}});
    d.Put("FILES/BIG.BIN", TestBytes(32 << 20, 5));
    ASSERT_NO_FATAL_FAILURE(d.LogIn());
    ASSERT_NO_FATAL_FAILURE(d.Start("c:\\files\\big.bin", "\r"));
    const auto stopped = std::chrono::steady_clock::now();
    d.Receive(
        {"rz", "-b", "-y"},
        line == LineKind::kRaw ? CallerProgram::Via::kRelay : CallerProgram::Via::kTelnetRelay,
        CallerProgram::Act::kStopReading, 256 * 1024);
    EXPECT_EQ(d.run->WaitExit(milliseconds(20000)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - stopped, milliseconds(1500));
    const std::string host_log = d.host.ReadHostFile("DATA/BBS.LOG").value_or("");
    EXPECT_EQ(Count(host_log, "CH 1 Carrier Lost!\r\n"), 1u) << host_log;
    EXPECT_EQ(Count(host_log, "CH 1 !!!!!CARRIER LOST!!!!!\r\n"), 1u) << host_log;
  }
}

// Whatever name the caller gives, the transfer program gets host paths: a
// stand-in for sz, found first on PATH, writes the arguments it was given
// to a file and ends.  The only word that begins with '-' is the protocol
// command's own option; every name is an absolute path of a file that is
// there, and a batch name is the files it matches.
TEST(Download, TheTransferProgramIsGivenAbsoluteHostPathsOnly) {
  TempDir programs;
  const std::string arguments = programs.Join("arguments");
  {
    std::ofstream script(programs.Join("sz"));
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << arguments << "'\n";
  }
  ASSERT_EQ(::chmod(programs.Join("sz").c_str(), 0755), 0);
  Download d(LineKind::kRaw, "PortDriver=0", {{"PATH", programs.path() + ":/usr/bin:/bin"}});
  const std::string root = d.host.host_dir();
  ASSERT_NO_FATAL_FAILURE(d.LogIn());
  // Files whose names look like sz's options, made as a caller makes them.
  for (const char* copy : {"copy c:\\files\\hello.txt -Y", "copy c:\\files\\hello.txt -ZAP.TXT",
                           "copy c:\\files\\hello.txt plain.txt"}) {
    d.Command(copy);
    ASSERT_TRUE(d.run->Expect(kCaller, kPrompt));
  }
  for (const char* made : {"/-Y", "/-ZAP.TXT", "/PLAIN.TXT"}) {
    ASSERT_TRUE(std::filesystem::is_regular_file(root + made)) << made;
  }
  std::vector<std::string> in_root;
  for (const auto& entry : std::filesystem::directory_iterator(root)) {
    if (entry.is_regular_file()) in_root.push_back(entry.path().string());
  }
  std::sort(in_root.begin(), in_root.end());
  ASSERT_GE(in_root.size(), 3u);

  struct Case {
    const char* name;
    std::vector<std::string> files;  // below the host folder; empty: all of its files
  } cases[] = {
      {"-Y", {"/-Y"}},
      {"-Z*.*", {"/-ZAP.TXT"}},
      {"plain.txt", {"/PLAIN.TXT"}},
      {"c:\\files\\hello.txt", {"/FILES/HELLO.TXT"}},
      {"*.*", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(arguments);
    d.run->Send(kCaller, std::string("download ") + c.name + "\r");
    ASSERT_TRUE(d.run->Expect(kCaller, "[Enter=Zmodem]: "));
    d.run->Send(kCaller, "\r");
    ASSERT_TRUE(d.run->Expect(kCaller, kReady));
    ASSERT_TRUE(d.run->Expect(kCaller, kPrompt, milliseconds(10000)));
    std::istringstream given(ReadWhole(arguments));
    std::vector<std::string> words;
    for (std::string word; std::getline(given, word);) words.push_back(word);
    ASSERT_GE(words.size(), 2u) << "the stand-in did not run";
    EXPECT_EQ(words[0], "-b");  // the protocol command's own option
    std::vector<std::string> names(words.begin() + 1, words.end());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const std::string& file : c.files) expected.push_back(root + file);
    EXPECT_EQ(names, c.files.empty() ? in_root : expected);
    for (const std::string& name : names) {
      EXPECT_EQ(name.front(), '/') << name;
      EXPECT_EQ(name.find('*'), std::string::npos) << name;
      EXPECT_TRUE(std::filesystem::is_regular_file(name)) << name;
    }
  }
}

// The other way round: a caller who takes what comes but never answers
// (no receiver was started) is not a stalled line, as the bytes are taken.
// sz gives up by itself (after about 30 s here) and the session goes on at
// the prompt, still connected.
TEST(Download, ACallerWhoNeverAnswersIsLeftToTheTransferProgramsOwnTimeout) {
  Download d(LineKind::kRaw, "PortDriver=0", {{"KORVASH_TEST_DOWNLOAD_STALL_MS", "1500"}});
  ASSERT_NO_FATAL_FAILURE(d.LogIn());
  ASSERT_NO_FATAL_FAILURE(d.Start("c:\\files\\hello.txt", "\r"));
  EXPECT_TRUE(d.run->Expect(kCaller, kPrompt, milliseconds(90000)));
  d.run->Send(kCaller, "time\r");
  EXPECT_TRUE(d.run->Expect(kCaller, "Current system time is: "));
  EXPECT_FALSE(d.run->WaitExit(milliseconds(100)));
  EXPECT_EQ(Count(d.host.ReadHostFile("DATA/BBS.LOG").value_or(""), "Carrier Lost"), 0u);
}

TEST(Download, AProgramThatDoesNotExistIsToldOnTheConsoleAndTheSessionGoesOn) {
  Download d(LineKind::kRaw);
  d.host.SetRecord("download.cfg", 1, {"ProtocolCommand=korvash-no-such-sz %3"});
  ASSERT_NO_FATAL_FAILURE(d.LogIn());
  ASSERT_NO_FATAL_FAILURE(d.Start("c:\\files\\hello.txt", "\r"));
  EXPECT_TRUE(d.run->Expect(kConsole, "Bad command or file name"));
  EXPECT_TRUE(d.run->Expect(kCaller, kPrompt, milliseconds(10000)));
  d.run->Send(kCaller, "time\r");
  EXPECT_TRUE(d.run->Expect(kCaller, "Current system time is: "));
}

}  // namespace
}  // namespace korvash::testing
