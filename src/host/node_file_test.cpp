/*
 * Checks the control file's growth, its reads and its one-field update by comparing the whole file
 * with an expected string of bytes. The fixture gives each test a session with an existing control
 * directory and NodeCount 4, so a full file has five records. Records filled with a byte of their
 * own stand for old data, which makes a record that was moved, reset or partly overwritten show up
 * in the comparison.
 */
#include "host/node_file.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_session.h"
#include "host/records.h"

namespace korvash {
namespace {

using testing::FakeSession;

std::string Bytes(const NodeRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes().data()), NodeRecord::kSize);
}

// A record whose every byte says which node it belongs to.
NodeRecord Marked(int node) {
  // Node 0 is all 'A', node 1 all 'B', node 2 all 'C'.
  NodeRecord record;
  record.bytes().fill(static_cast<uint8_t>(0x41 + node));
  return record;
}

class NodeFileTest : public ::testing::Test {
 protected:
  NodeFileTest() {
    f.s.ControlDir = "C:\\CTL\\";
    f.disk.AddDirectory("/host/CTL");
    HostConfig config = HostConfig::New();
    config.SetNodeCount(4);
    f.s.HostConfig = config;
  }

  FakeSession f;
};

TEST_F(NodeFileTest, AMissingFileGetsNodeCountPlusOneNewRecords) {
  ASSERT_TRUE(OpenNodeFile(f.s));
  std::string expected;
  for (int i = 0; i < 5; ++i) expected += Bytes(NodeRecord::New());
  EXPECT_EQ(f.ReadFile("CTL/CONTROL.DAT"), expected);
}

TEST_F(NodeFileTest, MissingRecordsAreAddedAndTheOthersKept) {
  const std::string three = Bytes(Marked(0)) + Bytes(Marked(1)) + Bytes(Marked(2));
  // The three old records are numbers 1 to 3, so only 4 and 5 are new.
  f.WriteFile("CTL/control.dat", three);
  ASSERT_TRUE(OpenNodeFile(f.s));
  EXPECT_EQ(f.ReadFile("CTL/control.dat"),
            three + Bytes(NodeRecord::New()) + Bytes(NodeRecord::New()));

  // More records than nodes: the surplus stays.
  f.s.HostConfig.SetNodeCount(1);
  const std::string before = f.ReadFile("CTL/control.dat");
  ASSERT_TRUE(OpenNodeFile(f.s));
  EXPECT_EQ(f.ReadFile("CTL/control.dat"), before);
}

TEST_F(NodeFileTest, ANodeFileThatCannotBeMadeFails) {
  f.s.ControlDir = "C:\\NOWHERE\\";
  EXPECT_FALSE(OpenNodeFile(f.s));
  SetNodeActivity(f.s, "Korvash 2.13");  // skipped, no crash
  EXPECT_FALSE(f.disk.IsDirectory("/host/NOWHERE"));

  f.s.ControlDir = "C:\\CTL\\";
  // A directory with the file's own name must be refused before any record is counted or written.
  f.disk.AddDirectory("/host/CTL/CONTROL.DAT");
  EXPECT_FALSE(OpenNodeFile(f.s));
}

TEST_F(NodeFileTest, ReadNodeRecordNeedsAWholeRecord) {
  // Record 2 has 50 of its 106 bytes, and record 3 lies past the end; both must read as absent,
  // not as zero-padded records.
  f.WriteFile("CTL/control.dat", Bytes(Marked(0)) + Bytes(Marked(1)).substr(0, 50));
  EXPECT_EQ(ReadNodeRecord(f.s, 1), Marked(0));
  EXPECT_EQ(ReadNodeRecord(f.s, 2), std::nullopt);
  EXPECT_EQ(ReadNodeRecord(f.s, 3), std::nullopt);
}

TEST_F(NodeFileTest, SetNodeActivityChangesOnlyTheActivityOfThisNode) {
  struct Case {
    std::string text;
    std::string field;
  } cases[] = {
      {"Downloading", "Downloading" + std::string(13, ' ')},
      {"Korvash 2.13", "Korvash 2.13" + std::string(12, ' ')},
      {"A text that is longer than the field", "A text that is longer th"},
      {"", std::string(24, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string file;
    // All five records are present, so opening the file adds none and any difference comes from
    // the update.
    for (int n = 0; n <= 4; ++n) file += Bytes(Marked(n));
    f.WriteFile("CTL/control.dat", file);
    f.s.NodeNumber = 2;
    SetNodeActivity(f.s, c.text);
    std::string expected = file;
    // Node 2 is record 3, which starts at 2 x 106 = 212; its activity is the 24 bytes from 216.
    expected.replace(2 * NodeRecord::kSize + 4, 24, c.field);
    EXPECT_EQ(f.ReadFile("CTL/control.dat"), expected);
  }
}

}  // namespace
}  // namespace korvash
