#include "transfer/protocol_command.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_session.h"

namespace korvash {
namespace {

using testing::FakeSession;

TEST(ExpandProtocolCommand, FillsEachTagWithTheValuesOfThisNodeAndCall) {
  FakeSession t;
  Node& s = t.s;
  s.port.channel.CommPort = 2;
  s.port.channel.HandshakeText = "slow";
  s.port.channel.ChannelRate = 38400;
  s.port.channel.PortBase = 1016;
  s.port.channel.PortIrq = 4;
  s.NodeNumber = 3;
  s.ExtraPath = "C:\\EXTRA   ";
  struct Case {
    std::string command, file, expected;
  };
  const Case cases[] = {
      {"%1 %3", "C:\\FILES\\A.ZIP", "2 C:\\FILES\\A.ZIP"},
      {"dsz port %1 hand %4 speed %5 sz %3", "A", "dsz port 2 hand slow speed 38400 sz A"},
      {"%6h irq %7 node %8 in %9", "A", "3F8h irq 4 node 3 in C:\\EXTRA"},
      {"%2", "A", "0"},
      {"%3 and %3", "B.ZIP", "B.ZIP and B.ZIP"},
      // A name holding its own tag is inserted once; one holding a later tag
      // gets that tag replaced in its turn.
      {"x %3 y", "%3%3", "x %3%3 y"},
      {"%3", "N%8.ZIP", "N3.ZIP"},
      // "%10" is %1 and a 0; the "%2" that %1's value makes with the "%"
      // before it is replaced in %2's turn, as any later tag is.
      {"%%1%0%10", "", "0%020"},
      {"no tags at all", "A", "no tags at all"},
      {"", "A", ""},
  };
  for (const Case& c : cases) {
    std::string line = c.command;
    ExpandProtocolCommand(s, s.port.channel, line, c.file);
    EXPECT_EQ(line, c.expected) << c.command << " / " << c.file;
  }
}

TEST(ExpandProtocolCommand, PortBaseAndIrqAreUnsignedHexadecimal) {
  FakeSession t;
  struct Case {
    uint16_t base;
    int16_t irq;
    std::string expected;
  };
  const Case cases[] = {
      {0x3F8, 4, "3F8 4"},
      {0x2E8, 11, "2E8 B"},
      {0, 0, "0 0"},
      {0xFFFF, -1, "FFFF FFFF"},
  };
  for (const Case& c : cases) {
    t.s.port.channel.PortBase = c.base;
    t.s.port.channel.PortIrq = c.irq;
    std::string line = "%6 %7";
    ExpandProtocolCommand(t.s, t.s.port.channel, line, "");
    EXPECT_EQ(line, c.expected);
  }
}

}  // namespace
}  // namespace korvash
