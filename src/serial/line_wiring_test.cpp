/*
 * Tests the wiring from a line setting to a working port, entering through WireCallerLine and
 * PortOpen as the program does. One half puts a fake link behind the setting and checks what gets
 * made, kept, reported or refused. The other half runs the real link over a socket pair, with the
 * test playing the caller at the far end. Both share a rig that holds the virtual PC, the fake
 * session and its channel record, which has to be written before PortOpen reads it.
 */
#include "serial/line_wiring.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/fake_session.h"
#include "fakes/link_fake.h"
#include "serial/drivers.h"
#include "serial/port.h"
#include "term/carrier.h"

namespace korvash {
namespace {

using testing::FakeSession;
using ::testing::HasSubstr;
using testing::PortMachine;
using namespace std::chrono_literals;

struct WiringRig {
  WiringRig() {
    fake.services.pc = &pc;
    fake.services.report = [this](const std::string& m) { reports.push_back(m); };
    s.NodeNumber = 1;
    s.TimeAllowed = 60;
    s.NodeLogon = static_cast<int16_t>(fake.clock.Now().MinuteOfDay());
    Channel(1, 0x3F8, 4);
  }
  // Always writes record 1, the one ReadChannel reads for node 1; `port` is the CommPort inside
  // it, not the record number. A second call replaces what the constructor wrote.
  void Channel(int port, uint16_t base, int irq) {
    ChannelRecord record = ChannelRecord::New();
    record.SetCommPort(static_cast<int16_t>(port));
    record.SetPortBase(base);
    record.SetPortIrq(static_cast<int16_t>(irq));
    record.SetHandshake(1);
    fake.WriteRecord("channels.cfg", 1, record);
  }
  // Wires a fake line for `value` (nullopt: KORVASH_LINE unset).
  void Wire(std::optional<std::string> value) {
    CallerLineSettings settings;
    settings.line = std::move(value);
    // The lambda keeps `this`, so the rig must stay in place while the port can still make a link.
    settings.make_link = [this](const LineAddress& address, const LinkOptions&) {
      ++links_made;
      made_for = address;
      auto made = std::make_unique<FakeLink>();
      made->open_error = open_error;
      // Ownership goes to the wired line; this plain pointer stays good as long as the port's
      // driver or its make_driver holds that line.
      link = made.get();
      return made;
    };
    WireCallerLine(s, s.port, std::move(settings));
  }

  // Declared before `fake` so that it is destroyed after it: the session's port may still own a
  // serial machine built on this PC.
  VirtualPc pc;
  FakeSession fake;
  Node& s = fake.s;
  FakeLink* link = nullptr;
  int links_made = 0;
  LineAddress made_for;
  std::string open_error;
  std::vector<std::string> reports;
};

TEST(LineWiring, WithoutALineTheNodeHasNoCarrierAndTheNoticeSaysWhy) {
  WiringRig rig;
  rig.Wire(std::nullopt);
  EXPECT_EQ(rig.s.port.LineNotice,
            "KORVASH_LINE is not set: the node runs without the caller's line (no carrier)");
  PortOpen(rig.s, rig.s.port);
  // With no address MakeDriver returns the no-line driver before it gets to make_link.
  EXPECT_EQ(rig.links_made, 0);
  EXPECT_EQ(PortMachine(rig.s.port), nullptr);
  CheckCarrier(rig.s);
  EXPECT_FALSE(rig.s.Online);
}

TEST(LineWiring, AMalformedValueIsExplainedAndGivesNoLine) {
  WiringRig rig;
  rig.Wire("fd:three");
  EXPECT_THAT(rig.s.port.LineNotice, HasSubstr("KORVASH_LINE \"fd:three\": "));
  EXPECT_THAT(rig.s.port.LineNotice, HasSubstr("the node runs without the caller's line"));
  PortOpen(rig.s, rig.s.port);
  EXPECT_EQ(rig.links_made, 0);
  CheckCarrier(rig.s);
  EXPECT_FALSE(rig.s.Online);
}

TEST(LineWiring, TheLinkIsMadeOnceAndKeptAcrossReopening) {
  WiringRig rig;
  rig.Wire("telnet-fd:3");
  EXPECT_EQ(rig.s.port.LineNotice, "");
  PortOpen(rig.s, rig.s.port);
  PortClose(rig.s, rig.s.port);
  PortOpen(rig.s, rig.s.port);
  EXPECT_EQ(rig.links_made, 1);
  EXPECT_EQ(rig.made_for.kind, LineAddress::Kind::kTelnetFd);
  EXPECT_EQ(rig.made_for.fd, 3);
  // Each PortOpen builds a new serial machine and opens the line through it, so one link is opened
  // twice.
  EXPECT_EQ(rig.link->opens, 2);
  ASSERT_NE(PortMachine(rig.s.port), nullptr);
  // Comparing addresses also shows that the default charset, with no transcript, puts no wrapper
  // around the link.
  EXPECT_EQ(&PortMachine(rig.s.port)->link(), rig.link);
}

TEST(LineWiring, EveryWaitFlushesTheLine) {
  WiringRig rig;
  rig.Wire("fd:3");
  PortOpen(rig.s, rig.s.port);
  // Opening the port may already have flushed, so the count is taken relative to this point: one
  // flush for each of the two waits.
  const int before = rig.link->flushes;
  rig.fake.waiter.WaitFor(10ms);
  rig.fake.waiter.SleepUntil(rig.fake.waiter.Now() + 10ms);
  EXPECT_EQ(rig.link->flushes, before + 2);
}

TEST(LineWiring, AnAddressWithoutAUartLeavesTheNodeWithoutALine) {
  for (int driver : {0, 1}) {
    SCOPED_TRACE(driver);
    WiringRig rig;
    // IRQ 4 passes ReadChannel's check for 0 to 7, so the refusal comes later, when MakeDriver
    // finds no UART on the built machine.
    rig.Channel(1, 0xFFFC, 4);
    rig.s.PortDriver = static_cast<int16_t>(driver);
    rig.Wire("fd:3");
    PortOpen(rig.s, rig.s.port);
    const std::string message =
        "channels.cfg record 1 gives the I/O address FFFCh, where there is no UART; node 1 has "
        "no line.";
    EXPECT_THAT(rig.fake.TakeScreen(), HasSubstr(message + "\r\n"));
    EXPECT_THAT(rig.reports, ::testing::ElementsAre(message));
    EXPECT_EQ(PortMachine(rig.s.port), nullptr);
    CheckCarrier(rig.s);
    EXPECT_FALSE(rig.s.Online);
  }
  // The extended interface does not use the UART.
  WiringRig rig;
  // CommPort 9 is above the highest FOSSIL port, 8, so ReadChannel switches PortDriver to the
  // extended interface, and MakeDriver then accepts a machine without a UART.
  rig.Channel(9, 0xFFFC, 4);
  rig.Wire("fd:3");
  PortOpen(rig.s, rig.s.port);
  EXPECT_TRUE(rig.reports.empty());
  CheckCarrier(rig.s);
  EXPECT_TRUE(rig.s.Online);
}

TEST(LineWiring, ALineThatCannotBeOpenedIsToldAndGivesNoLine) {
  WiringRig rig;
  // The address itself parses; the failure comes when the machine opens the link, so it is told at
  // PortOpen and LineNotice is not involved.
  rig.open_error = "tty:/dev/nothing: No such file or directory";
  rig.Wire("tty:/dev/nothing");
  PortOpen(rig.s, rig.s.port);
  EXPECT_THAT(rig.reports, ::testing::ElementsAre(
                               "the caller's line: tty:/dev/nothing: No such file or directory; "
                               "node 1 has no line."));
  CheckCarrier(rig.s);
  EXPECT_FALSE(rig.s.Online);
}

// The real link on a socket pair, the internal driver between.
class SocketLine : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours_ = fds[0];
    caller_ = fds[1];
    rig_.fake.services.pc = &rig_.pc;
  }
  // The driver and make_driver each share ownership of the wired line. Dropping both frees the
  // link while the rig's PC and waiter still exist, and before the caller's end is closed.
  void TearDown() override {
    rig_.s.port.driver.reset();
    rig_.s.port.make_driver = nullptr;
    if (caller_ >= 0) ::close(caller_);
  }
  void Open(const std::string& kind) {
    CallerLineSettings settings;
    settings.line = kind + ":" + std::to_string(ours_);
    WireCallerLine(rig_.s, rig_.s.port, std::move(settings));
    PortOpen(rig_.s, rig_.s.port);
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_NE(PortMachine(rig_.s.port), nullptr);
  }
  void CallerSends(const std::string& bytes) {
    ASSERT_EQ(::write(caller_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the program received, once `count` bytes have come.
  std::string Received(size_t count) {
    // Gives up after 200 rounds of at most 10 ms, about two seconds, and returns what it has, so a
    // missing byte shows as a mismatch instead of a hang. The inner loop drains everything ready,
    // so the result can be longer than `count`.
    std::string got;
    for (int tries = 0; tries < 200 && got.size() < count; ++tries) {
      while (PortCharReady(rig_.s, rig_.s.port))
        got += static_cast<char>(PortReadChar(rig_.s, rig_.s.port));
      pollfd p{rig_.s.port.driver->InputFd(), POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    return got;
  }
  // What the caller received within a short time.
  std::string CallerReads() {
    rig_.fake.waiter.WaitFor(1ms);  // the wait flushes the line
    std::string got;
    pollfd p{caller_, POLLIN, 0};
    // Ends after 50 ms of silence.
    while (::poll(&p, 1, 50) > 0) {
      char buffer[256];
      ssize_t n = ::read(caller_, buffer, sizeof buffer);
      // A closed line polls as readable forever; without this break the loop would never end.
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  WiringRig rig_;
  int ours_ = -1;
  int caller_ = -1;
};

TEST_F(SocketLine, RawBytesBothWaysAndTheHangUp) {
  Open("fd");
  // The length is given because the text holds a zero byte, where a plain C string would stop
  // after four of the six bytes.
  CallerSends(std::string("dir\r\0\xFF", 6));
  EXPECT_EQ(Received(6), std::string("dir\r\0\xFF", 6));
  PortSend(rig_.s, rig_.s.port, "C:\\>\xFF");
  EXPECT_EQ(CallerReads(), "C:\\>\xFF");
  CheckCarrier(rig_.s);
  EXPECT_TRUE(rig_.s.Online);
  ::close(caller_);
  // Keeps TearDown from closing the same descriptor number twice.
  caller_ = -1;
  PortCharReady(rig_.s, rig_.s.port);  // finds the end of the line
  CheckCarrier(rig_.s);
  EXPECT_FALSE(rig_.s.Online);
}

TEST_F(SocketLine, TheClosedPortLendsItsLineAfterWhatWasSentBeforeAndAGoneLineIsNot) {
  Open("fd");
  PortSend(rig_.s, rig_.s.port, "Ready to Send\r\n");
  PortClose(rig_.s, rig_.s.port);
  auto lent = PortLend(rig_.s.port);
  ASSERT_FALSE(lent.is_error());
  ASSERT_NE(lent.value(), nullptr);
  const std::string program = "the program's bytes";
  // Writes straight to the descriptor, past the link's queue. Had the text sent earlier still been
  // queued when the line was lent, these bytes would reach the caller first.
  ASSERT_EQ(::write(lent.value()->output_fd(), program.data(), program.size()),
            static_cast<ssize_t>(program.size()));
  EXPECT_EQ(CallerReads(), "Ready to Send\r\n" + program);
  lent.value().reset();

  // The caller hung up: nothing to lend.
  PortOpen(rig_.s, rig_.s.port);
  ::close(caller_);
  caller_ = -1;
  PortCharReady(rig_.s, rig_.s.port);  // finds the end of the line
  PortClose(rig_.s, rig_.s.port);
  auto gone = PortLend(rig_.s.port);
  // A lost caller is not an error: the result succeeds and holds a null pointer.
  ASSERT_FALSE(gone.is_error());
  EXPECT_EQ(gone.value(), nullptr);
}

TEST(LineWiring, ANodeWithoutALineLendsNone) {
  WiringRig rig;
  rig.Wire(std::nullopt);
  PortOpen(rig.s, rig.s.port);
  auto lent = PortLend(rig.s.port);
  ASSERT_FALSE(lent.is_error());
  // The no-line driver does not override Lend, so this checks the default it inherits from
  // PortDriver.
  EXPECT_EQ(lent.value(), nullptr);
}

TEST_F(SocketLine, TelnetUndoesTheFramingAndDoublesByte255) {
  Open("telnet-fd");
  // Reading the offers here also empties the socket, so the last check sees just the program's
  // bytes.
  std::string offered = CallerReads();              // the server's options
  EXPECT_THAT(offered, HasSubstr("\xFF\xFB\x01"));  // WILL ECHO
  // The literal is split because `b` is a hex digit and would be taken into the \xFF escape.
  CallerSends(
      "a\xFF\xFF"
      "b\r\n");
  // Six bytes on the wire become four: the doubled FF turns into one, and the LF after CR is
  // dropped.
  EXPECT_EQ(Received(4),
            "a\xFF"
            "b\r");
  PortSend(rig_.s, rig_.s.port, "x\xFFy");
  EXPECT_EQ(CallerReads(), "x\xFF\xFFy");
}

}  // namespace
}  // namespace korvash
