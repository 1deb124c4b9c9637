#include "sysinfo/who.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fakes/fake_session.h"
#include "host/records.h"

namespace korvash {
namespace {

using testing::FakeSession;

const std::string kRule(75, '\xC4');
const std::string kHeader =
    "    # Name                             Location                 Ch   Baud";

NodeRecord Node(int32_t speed, int32_t user, std::string_view name, std::string_view activity,
                int16_t waiting = 0, int16_t resources = 0) {
  NodeRecord r = NodeRecord::New();
  r.SetConnectSpeed(speed);
  r.SetNodeUserRecord(user);
  r.SetNodeUserName(name);
  r.SetNodeActivity(activity);
  r.SetNodeWaiting(waiting);
  r.SetNodeResources(resources);
  return r;
}

// A local session on a plain terminal (colour codes vanish), with the
// host's node file in C:\CTL\.
class WhoTest : public ::testing::Test {
 protected:
  WhoTest() {
    f.disk.AddDirectory("/host/CTL");
    f.s.ControlDir = "C:\\CTL\\";
    f.s.HostConfig = HostConfig::New();
    f.s.HostConfig.SetNodeCount(4);
    f.s.HostConfig.SetPauseText("[More]");
    f.s.HostConfig.SetIdleLimit(300);
    f.s.GraphicsMode = 0;
    f.s.PageLength = 0;
    // Logged on five minutes ago (the fake clock shows 10:00), an hour allowed.
    f.s.NodeLogon = 10 * 60 - 5;
    f.s.TimeAllowed = 60;
  }

  // The demo host's nodes: the sysop on node 0, a caller on node 1, node 2
  // waiting, nodes 3 and 4 unused.
  void WriteDemoNodes() {
    Put(1, Node(0, 1, "Reed Calloway", "Korvash 2.13"));
    Put(2, Node(28800, 12345, "Mara Quint", "Downloading", 0, 1));
    Put(3, Node(0, 7, "Left Over", "Gone", -1, 2));
    Put(4, NodeRecord::New());
    Put(5, NodeRecord::New());
  }
  void Put(int record, const NodeRecord& node) { f.WriteRecord("CTL/control.dat", record, node); }

  std::vector<std::string> ListingLines() {
    WhoListing(f.s);
    std::string screen = f.TakeScreen();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < screen.size()) {
      size_t end = screen.find("\r\n", start);
      if (end == std::string::npos) {
        lines.push_back(screen.substr(start));
        break;
      }
      lines.push_back(screen.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  FakeSession f;
};

TEST_F(WhoTest, NodeLinesPutEachValueInItsColumns) {
  struct Case {
    const char* what;
    NodeRecord node;
    int record;
    std::string line;
  };
  const Case cases[] = {
      {"node 0, a local caller", Node(0, 1, "Reed Calloway", "Korvash 2.13"), 1,
       "    1 Reed Calloway                    Korvash 2.13              0   Local"},
      {"node 12, five-digit user and speed, resources held",
       Node(28800, 12345, "Mara Quint", "Downloading", 0, 1), 13,
       "12345 Mara Quint                       Downloading              12   28800 <L>"},
      {"a six-digit user pushes the rest one column right",
       Node(2400, 123456, "Ivo Brandt", "Reading mail"), 4,
       "123456 Ivo Brandt                       Reading mail              3   2400"},
      {"a waiting node: user 0, no name, no mark; its speed is the stored one",
       Node(0, 77, "Old Name", "Old text", -1, 3), 3,
       "    0                                  Waiting...                2   Local"},
      {"a waiting node with a stored speed", Node(14400, 5, "X", "Y", -1), 5,
       "    0                                  Waiting...                4   14400"},
      {"only -1 marks a waiting node", Node(9600, 5, "Lin", "Files", 1), 2,
       "    5 Lin                              Files                     1   9600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WhoLine(c.node, c.record), c.line);
  }
  // Under the header's headings.
  const std::string node12 = WhoLine(cases[1].node, 13);
  EXPECT_EQ(kHeader.find("Ch"), node12.find(" 12 ") + 1);
  EXPECT_EQ(kHeader.find("Baud"), node12.find("28800"));
  EXPECT_EQ(kHeader.find("Location"), node12.find("Downloading"));
  EXPECT_EQ(kHeader.find("Name"), node12.find("Mara"));
}

TEST_F(WhoTest, FieldsAreShownWholeAsStoredButControlBytesCannotReachTheTerminal) {
  NodeRecord node = Node(2400, -5, "", "");
  // Every byte of the name, trailing blanks and all; an escape sequence and
  // a NUL in it become blanks, a colour code stays for the output layer.
  std::string name = "Ann\x1b[2J\x07";
  name += '\0';
  name +=
      "\x03"
      "5Bee";
  node.SetNodeUserName(name);
  node.SetNodeActivity("Tab\there\r\nx");
  std::string line = WhoLine(node, 2);
  EXPECT_EQ(line.substr(0, 5), "   -5");
  EXPECT_EQ(line.substr(6, 32), std::string("Ann [2J  \x03"
                                            "5Bee") +
                                    std::string(18, ' '));
  EXPECT_EQ(line.substr(39, 24), "Tab here  x" + std::string(13, ' '));
  EXPECT_EQ(line.substr(63), "  1   2400");
}

TEST_F(WhoTest, ListsTheNodesInUseBetweenHeaderAndRules) {
  WriteDemoNodes();
  EXPECT_EQ(ListingLines(),
            (std::vector<std::string>{
                "",
                kHeader,
                kRule,
                "    1 Reed Calloway                    Korvash 2.13              0   Local",
                "12345 Mara Quint                       Downloading               1   28800 "
                "<L>",
                "    0                                  Waiting...                2   Local",
                kRule,
            }));
  // Only the missing records were ever written: the waiting node's record
  // keeps its name and number.
  auto kept = NodeRecord::FromBytes(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(f.ReadFile("CTL/control.dat").data()) + 2 * 106, 106));
  ASSERT_FALSE(kept.is_error());
  EXPECT_EQ(kept.value().NodeUserName(), "Left Over");
  EXPECT_EQ(f.ReadFile("CTL/control.dat").size(), 5u * 106);
}

TEST_F(WhoTest, ReadsNodeCountPlusOneRecordsAndAddsTheMissingOnes) {
  // Three records for a host of four nodes: records 4 and 5 are made as new
  // (unused) records; a surplus record past NodeCount + 1 is not listed.
  Put(1, Node(0, 1, "Reed Calloway", "Korvash 2.13"));
  Put(2, Node(2400, 2, "Two", "A"));
  Put(3, Node(2400, 3, "Three", "B"));
  f.s.HostConfig.SetNodeCount(1);
  std::vector<std::string> lines = ListingLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4].substr(0, 10), "    2 Two ");
  EXPECT_EQ(lines[5], kRule);

  f.s.HostConfig.SetNodeCount(4);
  Put(3, NodeRecord::New());
  lines = ListingLines();
  EXPECT_EQ(lines.size(), 6u);
  EXPECT_EQ(f.ReadFile("CTL/control.dat").size(), 5u * 106);
}

TEST_F(WhoTest, AFileThatCannotBeCompletedListsTheRecordsItHolds) {
  // Two whole records and part of a third; the missing ones cannot be
  // written.
  Put(1, Node(0, 1, "Reed Calloway", "Korvash 2.13"));
  Put(2, Node(2400, 2, "Two", "A"));
  std::string data = f.ReadFile("CTL/control.dat");
  data.append(50, 'Z');
  f.WriteFile("CTL/control.dat", data);
  f.disk.Fail(FakeDisk::Op::kWriteAt, "/host/CTL/control.dat", EACCES);

  std::vector<std::string> lines = ListingLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3].substr(0, 20), "    1 Reed Calloway ");
  EXPECT_EQ(lines[4].substr(0, 10), "    2 Two ");
  EXPECT_EQ(lines[5], kRule);
  EXPECT_EQ(f.ReadFile("CTL/control.dat"), data);
}

TEST_F(WhoTest, ANodeFileReplacedDuringTheListingIsReadAsItIsThen) {
  // Another node renames a new file over control.dat once the listing has
  // read record 2: records 3 on come from the new file, and a file that
  // then goes away ends the listing.
  WriteDemoNodes();
  f.WriteFile("CTL/control.new", "");
  for (int record = 1; record <= 5; ++record) {
    f.WriteRecord("CTL/control.new", record, Node(9600, 100 + record, "New", "Replaced"));
  }
  const std::string file = "/host/CTL/control.dat";
  int reads = 0;
  f.disk.set_before([&](FakeDisk::Op op, const std::string& path) {
    if (op != FakeDisk::Op::kReadAt || path != file) return;
    ++reads;
    if (reads == 3) {
      EXPECT_FALSE(f.disk.Rename("/host/CTL/control.new", file).is_error());
    } else if (reads == 4) {
      EXPECT_FALSE(f.disk.Remove(file).is_error());
    }
  });
  std::vector<std::string> lines = ListingLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[3].substr(0, 20), "    1 Reed Calloway ");
  EXPECT_EQ(lines[4].substr(0, 17), "12345 Mara Quint ");
  EXPECT_EQ(lines[5].substr(0, 10), "  103 New ");
  EXPECT_EQ(lines[6], kRule);
}

TEST_F(WhoTest, NoNodeFileAtAllGivesAnEmptyListing) {
  f.s.ControlDir = "C:\\NOWHERE\\";
  EXPECT_EQ(ListingLines(), (std::vector<std::string>{"", kHeader, kRule, kRule}));
}

TEST_F(WhoTest, PagesThroughEmitLine) {
  WriteDemoNodes();
  // Four lines a page: the empty line, the header, the rule and node 0,
  // then the pause, which a key typed while it waits ends.
  f.s.PageLength = 4;
  f.s.screen.LinesShown = 0;
  int pauses = 0;
  f.waiter.on_wait = [&](Waiter::TimePoint) {
    ++pauses;
    f.Press("x");
    return true;
  };
  WhoListing(f.s);
  std::string screen = f.TakeScreen();
  EXPECT_EQ(pauses, 1);
  size_t pause = screen.find("[More]");
  ASSERT_NE(pause, std::string::npos) << screen;
  EXPECT_EQ(screen.find("[More]", pause + 1), std::string::npos);
  EXPECT_LT(screen.find("Reed Calloway"), pause);
  EXPECT_GT(screen.find("Mara Quint"), pause);
  EXPECT_EQ(screen.substr(screen.size() - 77), kRule + "\r\n");
}

TEST_F(WhoTest, TheStopKeyDoesNotEndTheListingEarly) {
  WriteDemoNodes();
  f.Press("  \x03");
  std::vector<std::string> lines = ListingLines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5].substr(38, 12), " Waiting... ");
  EXPECT_EQ(lines[6], kRule);
}

TEST_F(WhoTest, ColourTerminalsGetAClearedScreenAndTheCodedTexts) {
  WriteDemoNodes();
  f.s.GraphicsMode = 1;
  WhoListing(f.s);
  std::string mode1 = f.TakeScreen();
  EXPECT_EQ(mode1.find("\x1b[2J"), std::string::npos);
  f.s.GraphicsMode = 2;
  WhoListing(f.s);
  std::string mode2 = f.TakeScreen();
  ASSERT_NE(mode2.find("\x1b[2J"), std::string::npos);
  EXPECT_LT(mode2.find("\x1b[2J"), mode2.find(kHeader));
  // The header in colour 1 (bright cyan) and the rules in colour 7 (bright
  // blue), each rule reset with code 0.
  EXPECT_NE(mode2.find("\x1b[1;36m" + kHeader), std::string::npos) << mode2;
  EXPECT_NE(mode2.find("\x1b[34m" + kRule + "\x1b[0m"), std::string::npos) << mode2;
}

}  // namespace
}  // namespace korvash
