/*
 * Tests opening, closing, sending, carrier checks, signals, listing keys and input flushing of the
 * port layer against fake drivers, a fake clock and a fake console. PortRig holds one session and
 * a driver maker that records what PortOpen asks of it. The tests of opening write channel records
 * first and then call PortOpen; those that need a caller at once put a driver into the session
 * themselves. A lost carrier then shows as a cleared Online flag, as log lines, and as ProgramEnd
 * thrown by the carrier watch. Pending signals belong to the whole process, not to one session, so
 * their order matters.
 */
#include "serial/port.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_session.h"
#include "platform/posix/signals.h"
#include "term/carrier.h"
#include "term/output.h"
#include "term/session_end.h"

namespace korvash {
namespace {

using testing::FakeSession;
using ::testing::HasSubstr;

// The lines of a log file of the fake host (created in upper case).
std::vector<std::string> LogLines(FakeSession& fake, const std::string& name) {
  std::string text = fake.ReadFile(name);
  std::vector<std::string> lines;
  size_t start = 0, end;
  // Only text closed by CR LF counts as a line: "a\r\nb" gives just "a", and an empty file gives
  // no lines.
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A session whose driver maker hands out fake drivers and remembers the
// driver kind it was asked for.
struct PortRig {
  PortRig() {
    s.TimeAllowed = 60;
    s.NodeLogon = static_cast<int16_t>(fake.clock.Now().MinuteOfDay());
    // The maker captures `this`, so a rig must stay where it was built. The count and the kind are
    // noted before `make_port` is looked at, so a maker that returns nullptr still shows that it
    // was asked.
    s.port.make_driver = [this](Session& session, PortState&) -> std::unique_ptr<PortDriver> {
      ++drivers_made;
      driver_kind = session.PortDriver;
      if (!make_port) return nullptr;
      auto port = std::make_unique<FakePortDriver>();
      port->present = fossil_present;
      made = port.get();
      return port;
    };
    fake.services.report = [this](const std::string& message) { reports.push_back(message); };
  }

  // The record number is the node number, so a test can write a record for another node and leave
  // its own missing.
  void WriteChannel(int node, int port, int handshake, int irq = 4) {
    ChannelRecord record = ChannelRecord::New();
    record.SetCommPort(static_cast<int16_t>(port));
    record.SetPortBase(0x3F8);
    record.SetPortIrq(static_cast<int16_t>(irq));
    record.SetHandshake(static_cast<int16_t>(handshake));
    record.SetChannelRate(38400);
    fake.WriteRecord("channels.cfg", node, record);
  }

  FakeSession fake;
  // Refers into `fake`, so `fake` has to be declared first, and a copied rig would still point at
  // the first one's session.
  Node& s = fake.s;
  bool make_port = true;
  bool fossil_present = true;
  // Borrowed: the session's port owns the driver, and the pointer is good only as long as the port
  // keeps it.
  FakePortDriver* made = nullptr;
  int drivers_made = 0;
  // -1 means the maker has not been asked yet.
  int driver_kind = -1;
  std::vector<std::string> reports;
};

class PortTest : public ::testing::Test, public PortRig {};

TEST_F(PortTest, NodeZeroIsLocalAndNeverTouchesALine) {
  s.NodeNumber = 0;
  // Starts as the opposite of the expected value, so the check below proves that PortOpen sets it.
  s.LocalMode = false;
  PortOpen(s, s.port);
  EXPECT_TRUE(s.LocalMode);
  EXPECT_EQ(s.port.channel.CommPort, 0);
  EXPECT_EQ(drivers_made, 0);
  EXPECT_EQ(s.port.driver, nullptr);
  CheckCarrier(s);
  EXPECT_TRUE(s.Online);
  PortSetDtr(s, s.port, 0);
  PortSend(s, s.port, "text");
  EXPECT_FALSE(PortCharReady(s, s.port));
  EXPECT_EQ(fake.TakeScreen(), "");  // channels.cfg was not looked for
}

TEST_F(PortTest, OpenTakesTheChannelAndChoosesTheDriver) {
  // `driver_in` is the session's setting and `driver_out` the kind the maker must see. Setting 1
  // with port 9 becomes 2, while the same setting with port 8 stays 1.
  struct {
    int port, handshake, driver_in, driver_out;
    const char* text;
  } cases[] = {
      {9, 2, 1, 2, "slow"},  // above port 8: the extended interface
      {8, 0, 1, 1, "off"},   // port 8 stays with the FOSSIL
      {1, 1, 0, 0, "on"},
      {2, 7, 0, 0, "kept"},  // no text for other values
  };
  for (const auto& c : cases) {
    // A new rig for each case keeps counts, reports and files of one case out of the next.
    PortRig fresh;
    Node& session = fresh.s;
    session.NodeNumber = 3;
    session.PortDriver = static_cast<int16_t>(c.driver_in);
    session.port.channel.HandshakeText = "kept";
    // The extended interface case gets IRQ 12 and must still open without a report: the limit of 0
    // to 7 is not applied to it.
    fresh.WriteChannel(3, c.port, c.handshake, c.driver_out == 2 ? 12 : 4);
    fresh.WriteChannel(1, 5, 0);  // another node's record
    PortOpen(session, session.port);
    EXPECT_FALSE(session.LocalMode);
    EXPECT_EQ(session.port.channel.CommPort, c.port);
    EXPECT_EQ(session.port.channel.PortBase, 0x3F8);
    EXPECT_EQ(session.port.channel.ChannelRate, 38400);
    EXPECT_EQ(session.port.channel.HandshakeText, c.text);
    EXPECT_EQ(fresh.driver_kind, c.driver_out) << "port " << c.port;
    ASSERT_NE(fresh.made, nullptr);
    EXPECT_EQ(fresh.made->opens, 1);
    EXPECT_TRUE(session.port.PortIsOpen);
    EXPECT_TRUE(fresh.reports.empty());
    // `made` is read after this call, which relies on PortClose leaving the driver object alive.
    PortClose(session, session.port);
    EXPECT_EQ(fresh.made->closes, 1);
    EXPECT_FALSE(session.port.PortIsOpen);
  }
}

TEST_F(PortTest, ANodeWithoutAUsableChannelHasNoLine) {
  struct {
    int record_node;  // 0: no channels.cfg at all
    int irq;
    const char* message;
  } cases[] = {
      {0, 4, "; node 3 has no line."},
      {2, 4, "channels.cfg holds no record for node 3; node 3 has no line."},
      {3, 9, "channels.cfg record 3 gives IRQ 9, not 0 to 7; node 3 has no line."},
  };
  for (const auto& c : cases) {
    PortRig fresh;
    Node& session = fresh.s;
    session.NodeNumber = 3;
    if (c.record_node != 0) fresh.WriteChannel(c.record_node, 1, 0, c.irq);
    PortOpen(session, session.port);
    ASSERT_EQ(fresh.reports.size(), 1u);
    // Only the end is compared, because the first case has text about the absent file before the
    // semicolon.
    EXPECT_THAT(fresh.reports[0], ::testing::EndsWith(c.message));
    EXPECT_EQ(fresh.fake.TakeScreen(), fresh.reports[0] + "\r\n");
    EXPECT_EQ(fresh.drivers_made, 0);
    ASSERT_NE(session.port.driver, nullptr);
    EXPECT_FALSE(session.LocalMode);
    CheckCarrier(session);  // no line, no carrier
    EXPECT_FALSE(session.Online);
    EXPECT_THAT(LogLines(fresh.fake, "BBS.LOG"), ::testing::ElementsAre("CH 3 Carrier Lost!"));
  }
}

TEST_F(PortTest, AMakerWithoutALineGivesTheNoLineDriver) {
  make_port = false;
  s.NodeNumber = 2;
  WriteChannel(2, 1, 0);
  PortOpen(s, s.port);
  EXPECT_EQ(drivers_made, 1);
  ASSERT_NE(s.port.driver, nullptr);
  // Must return although nothing takes the text: without a carrier there is no waiting for room.
  PortSend(s, s.port, "lost");
  EXPECT_FALSE(PortCharReady(s, s.port));
  CheckCarrier(s);
  EXPECT_FALSE(s.Online);
}

TEST_F(PortTest, AMissingFossilEndsTheProgramWithoutALog) {
  fossil_present = false;
  s.NodeNumber = 2;
  s.PortDriver = 1;
  WriteChannel(2, 1, 0);
  EXPECT_FALSE(PortOpen(s, s.port));  // the port layer reports, the layer above ends
  EXPECT_EQ(fake.TakeScreen(), "");
  EXPECT_THROW(OpenPortOrEnd(s), ProgramEnd);
  EXPECT_EQ(fake.TakeScreen(), "FOSSIL Driver not found. Aborting...\r\n");
  EXPECT_FALSE(s.port.PortIsOpen);
  EXPECT_EQ(fake.ReadFile("BBS.LOG"), "");
  EXPECT_EQ(fake.ReadFile("KORVASH.LOG"), "");
}

TEST_F(PortTest, CarrierLossIsLoggedOnceAndTheWatchEndsTheSession) {
  FakePortDriver& port = fake.MakeRemote();
  // Set by hand, since this test puts the driver in place without PortOpen.
  s.port.PortIsOpen = true;
  s.HostConfig.SetSystemName("The Board");
  CarrierWatch(s);  // carrier there: returns
  EXPECT_TRUE(s.Online);

  port.carrier = false;
  // The loss is logged at the first test only, but DTR is dropped each time: 200 tests give 200
  // changes and one log line.
  for (int i = 0; i < 200; ++i) CheckCarrier(s);
  EXPECT_EQ(port.dtr_changes, std::vector<bool>(200, false));  // dropped at every test
  EmitLine(s, "nobody sees this");
  EXPECT_FALSE(s.Online);
  EXPECT_EQ(port.sent, "");
  EXPECT_THAT(LogLines(fake, "BBS.LOG"), ::testing::ElementsAre("CH 1 Carrier Lost!"));

  EXPECT_THROW(CarrierWatch(s), ProgramEnd);
  EXPECT_THAT(LogLines(fake, "BBS.LOG"),
              ::testing::ElementsAre("CH 1 Carrier Lost!", "CH 1 !!!!!CARRIER LOST!!!!!"));
  EXPECT_THAT(LogLines(fake, "KORVASH.LOG"), ::testing::ElementsAre("!!!!!CARRIER LOST!!!!!"));
  EXPECT_EQ(port.closes, 1);
}

TEST_F(PortTest, ALocalSessionLosesItsCarrierWhenTheConsoleGoes) {
  FakePortDriver& port = fake.MakeRemote();
  s.NodeNumber = 4;
  s.LocalMode = true;  // the node record made the session local
  // The driver reports no carrier on purpose; if a local session asked it, the session would go
  // offline here.
  port.carrier = false;
  CheckCarrier(s);
  EXPECT_TRUE(s.Online);  // the line is not asked
  EXPECT_EQ(port.carrier_tests, 0);
  PortSetDtr(s, s.port, 0);
  EXPECT_TRUE(port.dtr_changes.empty());

  fake.console.gone = true;
  CheckCarrier(s);
  CheckCarrier(s);
  EXPECT_FALSE(s.Online);
  EXPECT_TRUE(port.dtr_changes.empty());
  EXPECT_THAT(LogLines(fake, "BBS.LOG"), ::testing::ElementsAre("CH 4 Carrier Lost!"));
  EXPECT_THROW(CarrierWatch(s), ProgramEnd);
  EXPECT_THAT(LogLines(fake, "KORVASH.LOG"), ::testing::ElementsAre("!!!!!CARRIER LOST!!!!!"));
}

TEST_F(PortTest, SignalsAreAHangUpOrTheEndOfTheSession) {
  ASSERT_FALSE(InstallSignalHandlers().is_error());
  // Drains signals left pending in this process, which the first check below would otherwise take
  // for its own.
  while (TakePendingSignal()) {
  }
  s.HostConfig.SetSystemName("The Board");

  // SIGHUP: a lost carrier, also on a local session.
  raise(SIGHUP);
  // raise() returns after the handler has run, so the signal is already pending here. This check
  // also consumes it, which keeps it from reaching the sessions made further down.
  CheckCarrier(s);
  EXPECT_FALSE(s.Online);
  EXPECT_THAT(LogLines(fake, "BBS.LOG"), ::testing::ElementsAre("CH 0 Carrier Lost!"));

  // SIGPIPE: a closed link of a remote caller.
  {
    FakeSession remote;
    FakePortDriver& port = remote.MakeRemote();
    remote.s.TimeAllowed = 60;
    remote.s.NodeLogon = static_cast<int16_t>(remote.clock.Now().MinuteOfDay());
    raise(SIGPIPE);
    CheckCarrier(remote.s);
    EXPECT_FALSE(remote.s.Online);
    // The driver still reports a carrier, so the loss came from the signal alone.
    EXPECT_TRUE(port.carrier);
  }

  // SIGTERM: back to the host at once, nothing logged.
  FakeSession other;
  other.s.HostConfig.SetSystemName("The Board");
  raise(SIGTERM);
  EXPECT_THROW(Emit(other.s, "x"), ProgramEnd);
  EXPECT_EQ(other.TakeScreen(), "\r\nReturning you to The Board\r\n");
  EXPECT_EQ(other.ReadFile("BBS.LOG"), "");
  EXPECT_EQ(other.ReadFile("KORVASH.LOG"), "");
  // The Emit call took the SIGTERM, so none is left for a later test.
  EXPECT_FALSE(TakePendingSignal());
}

TEST_F(PortTest, OutputKeysStopOrPauseAListing) {
  struct {
    // The key under test, then an `x` that shows how much was read. A hex escape runs on through
    // hex digits, so the second key must not be one: "\x03a" would be a single character.
    const char* keys;
    bool aborted;
    int lines_shown;  // every key wait starts the page afresh too
    // 1 when the `x` was left alone, 0 when a pause used it up as the key that resumes.
    size_t keys_left;
  } cases[] = {
      {" x", true, 0, 1},  {"\x03x", true, 0, 1},
      {"qx", false, 5, 1}, {"px", false, 0, 0},  // the pause takes the next key
      {"Px", false, 0, 0}, {"\x13x", false, 0, 0},
  };
  for (const auto& c : cases) {
    PortRig fresh;
    fresh.s.screen.LinesShown = 5;
    fresh.fake.Press(c.keys);
    PollOutputKeys(fresh.s);
    EXPECT_EQ(fresh.s.OutputAborted, c.aborted) << c.keys;
    EXPECT_EQ(fresh.s.screen.LinesShown, c.lines_shown) << c.keys;
    EXPECT_EQ(fresh.fake.console.keys.size(), c.keys_left) << c.keys;
  }

  // An extended key does nothing; a remote caller's key comes first.
  fake.console.Press(scan::kF1);
  PollOutputKeys(s);
  EXPECT_FALSE(s.OutputAborted);
  FakePortDriver& port = fake.MakeRemote();
  port.Type(" ");
  fake.Press("p");
  PollOutputKeys(s);
  EXPECT_TRUE(s.OutputAborted);
  // The `p` typed at the console is still there: the poll stopped at the caller's key.
  EXPECT_EQ(fake.console.keys.size(), 1u);
  PollOutputKeys(s);  // the next listing starts afresh
  EXPECT_FALSE(s.OutputAborted);
}

// A caller who never stops sending; every byte takes 100 ms.
class StreamingPort : public FakePortDriver {
 public:
  explicit StreamingPort(FakeClock& clock) : clock_(clock) {}
  bool CharReady(const ChannelValues&, Waiter&) override { return true; }
  uint8_t ReadChar(const ChannelValues&, Waiter&) override {
    ++reads;
    // Time moves only through this step; without it a flush of this endless input would never
    // reach its limit.
    clock_.Advance(std::chrono::milliseconds(100));
    return 'x';
  }
  int reads = 0;

 private:
  FakeClock& clock_;
};

TEST_F(PortTest, FlushingInputEndsWhenTheLineIsQuietOrAfterFiveSeconds) {
  FakePortDriver& quiet = fake.MakeRemote();
  quiet.Type("abc");
  PortFlushInput(s, s.port);
  EXPECT_TRUE(quiet.incoming.empty());

  for (LocalTime start :
       {LocalTime{2026, 12, 22, 10, 0, 0, 0}, LocalTime{2026, 12, 22, 23, 59, 58, 0}}) {
    FakeSession other(start);
    auto port = std::make_unique<StreamingPort>(other.clock);
    // Taken before the move below; moving the unique_ptr leaves the object at its address, so the
    // reference stays good.
    StreamingPort& streaming = *port;
    other.s.port.driver = std::move(port);
    other.s.LocalMode = false;
    PortFlushInput(other.s, other.s.port);
    // Five seconds at 100 ms a byte make 50 reads; the margin of five either way leaves the exact
    // stopping point open.
    EXPECT_GE(streaming.reads, 45);
    EXPECT_LE(streaming.reads, 55);
  }
}

}  // namespace
}  // namespace korvash
