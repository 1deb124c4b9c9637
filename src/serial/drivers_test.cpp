/*
 * Runs the port drivers through the port layer, from a session's calls down to a fake line and
 * back. A DriverRig writes a channel record and wires the line. PortOpen then gives the session a
 * driver, whose machine works on the rig's virtual PC and fake link. Tests check both ends: bytes,
 * carrier and DTR on the link, and the 8250, the 8259 and the interrupt vectors on the PC. The
 * port must be opened before a test touches the link or the machine.
 */
#include "serial/drivers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_session.h"
#include "fakes/link_fake.h"
#include "harness/coarse_tick.h"
#include "platform/pc/serial_machine.h"
#include "serial/line_wiring.h"
#include "serial/port.h"
#include "serial/uart_driver.h"
#include "term/carrier.h"
#include "term/session_end.h"

namespace korvash {
namespace {

using testing::FakeSession;
using ::testing::HasSubstr;
using testing::PortMachine;

// Node 1 of a fake host on a fake line, its port opened by the port layer
// through the line wiring, with the node's serial machine on a virtual PC.
struct DriverRig {
  explicit DriverRig(int port_driver, int comm_port = 1, int handshake = 1,
                     bool fossil_present = true) {
    fake.services.pc = &pc;
    ChannelRecord record = ChannelRecord::New();
    record.SetCommPort(static_cast<int16_t>(comm_port));
    record.SetPortBase(0x3F8);
    record.SetPortIrq(4);
    record.SetHandshake(static_cast<int16_t>(handshake));
    fake.WriteRecord("channels.cfg", 1, record);
    s.NodeNumber = 1;
    s.PortDriver = static_cast<int16_t>(port_driver);
    s.TimeAllowed = 60;
    s.NodeLogon = static_cast<int16_t>(fake.clock.Now().MinuteOfDay());

    CallerLineSettings settings;
    settings.line = "fd:3";
    settings.machine_options.fossil_present = fossil_present;
    // The lambda keeps a plain pointer to the link and gives its ownership away, so `link` is null
    // until this has run. It captures `this`, so the rig must not move once it is wired.
    settings.make_link = [this](const LineAddress&, const LinkOptions&) {
      auto made = std::make_unique<FakeLink>();
      link = made.get();
      return made;
    };
    WireCallerLine(s, s.port, std::move(settings));
  }

  SerialMachine& machine() { return *PortMachine(s.port); }
  std::string Received() {
    std::string got;
    while (PortCharReady(s, s.port)) got += static_cast<char>(PortReadChar(s, s.port));
    return got;
  }

  VirtualPc pc;  // before the session: the machine goes first
  FakeSession fake;
  Node& s = fake.s;
  FakeLink* link = nullptr;
};

TEST(Drivers, KindByPortDriverValue) {
  EXPECT_EQ(DriverKindOf(1), DriverKind::kFossil);
  EXPECT_EQ(DriverKindOf(2), DriverKind::kExtended);
  // Values outside 1 and 2, negative ones included, fall to the switch's default.
  for (int other : {0, 3, -1, 255}) EXPECT_EQ(DriverKindOf(other), DriverKind::kInternal);
}

// Every driver carries the session the same way: the caller's bytes in
// order (NUL and 255 included), the text out, the carrier and its loss.
TEST(Drivers, EachDriverCarriesTheCaller) {
  struct Case {
    int port_driver;
    int comm_port;
  };
  // Port 9 takes the extended interface even with PortDriver 1, and 7 falls back to the internal
  // driver. Case{2, 1} makes DX wrap: 1 - 8 as 16 bits is 0xFFF9.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{1, 9}, Case{7, 2}}) {
    SCOPED_TRACE(::testing::Message() << "PortDriver " << c.port_driver << " port " << c.comm_port);
    DriverRig rig(c.port_driver, c.comm_port);
    PortOpen(rig.s, rig.s.port);
    ASSERT_NE(PortMachine(rig.s.port), nullptr);
    ASSERT_NE(rig.link, nullptr);
    EXPECT_EQ(rig.s.port.driver->InputFd(), rig.link->wait_fd);

    // The length is given because the NUL would otherwise end the string after "a".
    rig.link->Type(std::string("a\0\xFFz", 4));
    EXPECT_EQ(rig.Received(), std::string("a\0\xFFz", 4));
    PortSend(rig.s, rig.s.port, "hello\xFF");
    rig.s.io.waiter.WaitUntil(rig.s.io.waiter.Now());  // a wait sends what is written
    EXPECT_EQ(rig.link->sent, "hello\xFF");
    CheckCarrier(rig.s);
    EXPECT_TRUE(rig.s.Online);

    rig.link->status.carrier = false;
    // The extended driver answers from its remembered carrier until a tick has passed or a wait
    // was made, so without this the loss could go unseen.
    testing::WaitForCoarseClockTick(PortMachine(rig.s.port)->receiver());
    CheckCarrier(rig.s);
    EXPECT_FALSE(rig.s.Online);
    EXPECT_THAT(rig.link->dtr_changes, ::testing::Contains(false));  // hung up
    EXPECT_EQ(rig.fake.ReadFile("BBS.LOG"), "CH 1 Carrier Lost!\r\n");
    PortClose(rig.s, rig.s.port);
  }
}

TEST(Drivers, InternalDriverHooksTheUartUntilClosed) {
  DriverRig rig(0);
  PortOpen(rig.s, rig.s.port);
  VirtualPc& pc = rig.pc;
  // Base + 1 is the interrupt enable register, where bit 0 is received data. Base + 4 is modem
  // control: 0x0B is DTR (1), RTS (2) and OUT2 (8).
  EXPECT_EQ(pc.In(0x3F9), 0x01);
  EXPECT_EQ(pc.In(0x3FC), 0x0B);
  // IRQ 4 is bit 4 of the 8259's mask, and a clear bit lets it through. Its vector is 8 + 4 =
  // 0x0C.
  EXPECT_EQ(pc.In(0x21) & 0x10, 0);
  const FarPtr hooked = pc.GetVector(0x0C);
  PortClose(rig.s, rig.s.port);
  EXPECT_EQ(pc.In(0x3F9), 0x00);
  EXPECT_EQ(pc.In(0x21) & 0x10, 0x10);
  EXPECT_NE(pc.GetVector(0x0C), hooked);
  EXPECT_EQ(pc.In(0x3FC), 0x0B);  // DTR and RTS stay up
}

TEST(Drivers, FossilSetsUpThroughInt14AndLeavesNoInterruptHooked) {
  for (int handshake : {0, 1, 2}) {
    SCOPED_TRACE(handshake);
    DriverRig rig(1, 1, handshake);
    const FarPtr before = rig.pc.GetVector(0x0C);
    PortOpen(rig.s, rig.s.port);
    // This reference is read again after PortClose, so it relies on the closed driver still
    // holding its machine.
    Int14Drivers& int14 = rig.machine().int14();
    EXPECT_TRUE(int14.fossil_initialised());
    EXPECT_EQ(int14.fossil_flow_control(), 2 * handshake);
    EXPECT_EQ(rig.pc.In(0x3F9), 0x00);  // installed and removed at once
    EXPECT_EQ(rig.pc.In(0x21) & 0x10, 0x10);
    EXPECT_EQ(rig.pc.GetVector(0x0C), before);
    EXPECT_EQ(rig.pc.In(0x3FC) & 0x02, 0x02);  // RTS on
    EXPECT_EQ(rig.s.port.driver->InputFd(), rig.link->wait_fd);
    PortClose(rig.s, rig.s.port);
    EXPECT_FALSE(int14.fossil_initialised());
  }
}

TEST(Drivers, ExtendedInterfaceSetsFlowControlOnly) {
  DriverRig rig(2, 12, 2);
  PortOpen(rig.s, rig.s.port);
  // The driver passes ten times the handshake in BX: 10 * 2 = 20.
  EXPECT_EQ(rig.machine().int14().extended_flow_control(), 20);
  EXPECT_FALSE(rig.machine().int14().fossil_initialised());
  EXPECT_EQ(rig.pc.In(0x3F9), 0x00);  // the UART is not touched
  EXPECT_EQ(rig.pc.In(0x3FC), 0x03);
  PortSetDtr(rig.s, rig.s.port, 1);
  EXPECT_THAT(rig.link->dtr_changes, ::testing::ElementsAre(true));
  PortSetDtr(rig.s, rig.s.port, 0);
  EXPECT_THAT(rig.link->dtr_changes, ::testing::ElementsAre(true, false));
}

TEST(Drivers, AMissingFossilEndsTheProgram) {
  DriverRig rig(1, 1, 1, /*fossil_present=*/false);
  // The driver's Open returns false when the initialise call does not answer with the FOSSIL
  // signature in AX.
  EXPECT_THROW(OpenPortOrEnd(rig.s), ProgramEnd);
  EXPECT_THAT(rig.fake.TakeScreen(), HasSubstr("FOSSIL Driver not found. Aborting...\r\n"));
  EXPECT_EQ(rig.fake.ReadFile("BBS.LOG"), "");
}

TEST(Drivers, ExtendedSendWaitsForRoomWhileTheCarrierLasts) {
  DriverRig rig(2, 9);
  PortOpen(rig.s, rig.s.port);
  // Ten bytes do not fit in 3, and the driver never splits a piece to fit: it writes nothing and
  // reports 0 sent until the fourth flush makes room.
  rig.link->room = 3;
  int sleeps = 0;
  rig.fake.waiter.AddFlusher([&] {
    if (++sleeps == 4) rig.link->room = 100;
  });
  PortSend(rig.s, rig.s.port, "0123456789");
  EXPECT_EQ(rig.link->sent, "0123456789");
  EXPECT_EQ(rig.link->send_calls, 1);  // one write of the whole text
  EXPECT_GE(sleeps, 4);

  // The carrier goes while the buffer is full: the text is dropped.
  rig.link->room = 0;
  // Both flushers now run, and this one reads the count the first keeps. It tests for exactly 10,
  // so the first send must have left the count below that.
  rig.fake.waiter.AddFlusher([&] {
    if (sleeps == 10) rig.link->status.carrier = false;
  });
  PortSend(rig.s, rig.s.port, "never");
  EXPECT_EQ(rig.link->sent, "0123456789");
  // The next carrier check (every output does one) tells the session.
  CheckCarrier(rig.s);
  EXPECT_FALSE(rig.s.Online);
}

TEST(Drivers, ExtendedSendOfALongTextGoesInPieces) {
  DriverRig rig(2, 9);
  PortOpen(rig.s, rig.s.port);
  std::string text(70000, 'x');
  // A varying letter every 97 bytes makes a swapped or repeated piece show up in the comparison.
  for (size_t i = 0; i < text.size(); i += 97) text[i] = static_cast<char>('a' + i % 26);
  PortSend(rig.s, rig.s.port, text);
  EXPECT_EQ(rig.link->sent, text);
  // At most 32767 bytes go in one write: 32767 + 32767 + 4466 = 70000.
  EXPECT_EQ(rig.link->send_calls, 3);
}

TEST(Drivers, ReopeningBuildsTheMachineAfreshOnTheSameLine) {
  DriverRig rig(0);
  PortOpen(rig.s, rig.s.port);
  FakeLink* first = rig.link;
  PortClose(rig.s, rig.s.port);
  PortOpen(rig.s, rig.s.port);  // as after a download
  // The same link is opened a second time, so make_link's result must outlive the first driver.
  EXPECT_EQ(rig.link, first);
  EXPECT_EQ(rig.link->opens, 2);
  rig.link->Type("x");
  EXPECT_EQ(rig.Received(), "x");
  EXPECT_EQ(rig.pc.In(0x3F9), 0x01);
}

}  // namespace
}  // namespace korvash
