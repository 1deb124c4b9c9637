// Eight nodes of one host at once, each a session of the real program:
// listings, copies into one folder, log lines and node records, all at the
// same time.  Every listing is the node's own, and no line or record is
// torn.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "harness/host_fixture.h"
#include "harness/key_bytes.h"
#include "harness/program_run.h"
#include "harness/screen_bytes.h"
#include "host/records.h"

namespace korvash::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kNodes = 8;
constexpr int kRounds = 6;

std::string Node(int n) {
  return std::to_string(n);
}

class EightNodes : public ::testing::Test {
 protected:
  EightNodes() : host(Demo()) {
    host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
    host.SetRecord("MAIN.CFG", 1, {"NodeCount=" + Node(kNodes)});
    host.SetRecord("DATA/userfile.dat", 1, {"PageLength=0"});
    // Nodes 1 to 8 hold the operator at the console (speed 0: local).
    for (int n = 1; n <= kNodes; ++n) {
      host.SetRecord("CTL/control.dat", n + 1,
                     {"ConnectSpeed=0", "NodeUserRecord=1", "NodeUserName=Reed Calloway",
                      "NodeLogonMinute=600", "NodeCallDate=261222", "NodeWaiting=0",
                      "NodeActivity=Main menu", "--create"});
      host.SetRecord("channels.cfg", n, {"CommPort=" + Node(n), "--create"});
      const std::string folder = host.host_dir() + "/FILES/N" + Node(n);
      std::filesystem::create_directory(folder);
      std::ofstream(folder + "/MARK" + Node(n) + ".TXT") << "node " << n;
    }
    std::filesystem::create_directory(host.host_dir() + "/SHARED");
    // Big enough that the copies overlap.
    std::ofstream big(host.host_dir() + "/FILES/BIG.BIN", std::ios::binary);
    for (int i = 0; i < 256 * 1024; ++i) big.put(static_cast<char>(i * 7));
  }

  static HostOptions Demo() {
    HostOptions demo;
    demo.date = "261222";
    demo.logon_minute = 600;
    return demo;
  }

  void StartAll() {
    for (int n = 1; n <= kNodes; ++n) {
      RunOptions options;
      options.args = {Node(n)};
      options.charset = "cp437";
      runs.push_back(std::make_unique<ProgramRun>(host, options));
    }
    for (auto& run : runs) ASSERT_TRUE(run->Expect(Side::kConsole, kPasswordPrompt));
    for (auto& run : runs) run->Send(Side::kConsole, host.password() + "\r");
    for (auto& run : runs) ASSERT_TRUE(run->Expect(Side::kConsole, kPrompt));
  }

  // Types a line on every node at once, then waits on each for `until`;
  // what each screen showed meanwhile.
  std::vector<std::string> All(const std::function<std::string(int)>& line,
                               const std::string& until) {
    std::vector<size_t> starts;
    for (int n = 1; n <= kNodes; ++n) {
      starts.push_back(runs[n - 1]->transcript(Side::kConsole).size());
      runs[n - 1]->Send(Side::kConsole, line(n));
    }
    std::vector<std::string> shown;
    for (int n = 1; n <= kNodes; ++n) {
      ProgramRun& run = *runs[n - 1];
      EXPECT_TRUE(run.Expect(Side::kConsole, until, std::chrono::milliseconds(20000)))
          << "node " << n;
      shown.push_back(run.transcript(Side::kConsole).substr(starts[n - 1]));
    }
    return shown;
  }

  HostFixture host;
  std::vector<std::unique_ptr<ProgramRun>> runs;
};

TEST_F(EightNodes, ListCopyAndLogAtOnceEachNodeSeeingItsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartAll());
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::string> listings =
        All([](int n) { return "dir c:\\files\\n" + Node(n) + "\r"; }, kPause);
    for (int n = 1; n <= kNodes; ++n) {
      const std::string& listing = listings[n - 1];
      EXPECT_THAT(listing, HasSubstr("Directory of C:\\FILES\\N" + Node(n) + "\r\n")) << n;
      EXPECT_THAT(listing, HasSubstr("MARK" + Node(n) + "    TXT")) << n;
      EXPECT_THAT(listing, Not(HasSubstr("missing"))) << n;
      for (int other = 1; other <= kNodes; ++other) {
        if (other != n) {
          EXPECT_THAT(listing, Not(HasSubstr("MARK" + Node(other) + " "))) << n;
        }
      }
    }
    All([](int) { return " "; }, kPrompt);
    All([](int n) { return "copy c:\\files\\big.bin c:\\shared\\n" + Node(n) + ".bin\r"; },
        kPrompt);
    All([](int) { return "copy c:\\files\\big.bin c:\\shared\\same.bin\r"; }, kPrompt);
  }
  All([](int) { return "exit\r"; }, "Returning you to");
  for (auto& run : runs) EXPECT_EQ(run->WaitExit(std::chrono::milliseconds(20000)), 0);

  // Every copy is whole, and the file all nodes wrote is one whole copy.
  const std::string big = host.ReadHostFile("FILES/BIG.BIN").value_or("");
  ASSERT_EQ(big.size(), 256u * 1024u);
  for (int n = 1; n <= kNodes; ++n) {
    EXPECT_TRUE(host.ReadHostFile("SHARED/N" + Node(n) + ".BIN") == big) << n;
  }
  EXPECT_TRUE(host.ReadHostFile("SHARED/SAME.BIN") == big);
  // Nothing temporary is left of the listings or the copies.
  for (const auto& [name, contents] : host.Snapshot()) {
    EXPECT_FALSE(name.ends_with(".TMP")) << name;
    EXPECT_EQ(name.find("~KV"), std::string::npos) << name;
  }

  // Each log line whole: every node's lines counted, nothing glued.
  const std::string host_log = host.ReadHostFile("DATA/BBS.LOG").value_or("");
  const std::string shell_log = host.ReadHostFile("DATA/KORVASH.LOG").value_or("");
  for (int n = 1; n <= kNodes; ++n) {
    EXPECT_EQ(Count(host_log, "\r\nCH " + Node(n) + " Reed Calloway entered Korvash"), 1u) << n;
  }
  EXPECT_EQ(Count(shell_log, "   Directory: C:\\FILES\\N"), size_t{kNodes * kRounds});
  EXPECT_EQ(Count(shell_log, "   Copy     : C:\\FILES\\BIG.BIN C:\\SHARED\\SAME.BIN\r\n"),
            size_t{kNodes * kRounds});
  EXPECT_EQ(Count(shell_log, " exited Korvash\r\n"), size_t{kNodes});
  EXPECT_THAT(host_log, Not(HasSubstr(" missing. ")));
  EXPECT_EQ(Count(host_log, "CH "), Count(host_log, "\r\n") - Count(host_log, "\r\n\r\n"));
  for (const std::string* log : {&host_log, &shell_log}) EXPECT_TRUE(log->ends_with("\r\n"));

  // The node records: whole, each with its node's caller.
  const std::string nodes = host.ReadHostFile("CTL/control.dat").value_or("");
  ASSERT_EQ(nodes.size() % NodeRecord::kSize, 0u);
  ASSERT_GE(nodes.size(), (kNodes + 1) * NodeRecord::kSize);
  for (int n = 1; n <= kNodes; ++n) {
    auto record = NodeRecord::FromBytes(std::span(
        reinterpret_cast<const uint8_t*>(nodes.data()) + n * NodeRecord::kSize, NodeRecord::kSize));
    ASSERT_FALSE(record.is_error()) << n;
    EXPECT_EQ(record.value().NodeUserName(), "Reed Calloway") << n;
    EXPECT_EQ(record.value().NodeUserRecord(), 1) << n;
  }
}

}  // namespace
}  // namespace korvash::testing
