// The FOSSIL and the extended INT 14h interface, called through the vector
// as the port layer calls them.
#include "platform/pc/fossil.h"

#include <gtest/gtest.h>

#include "fakes/link_fake.h"
#include "platform/pc/serial_machine.h"

namespace korvash {
namespace {

using namespace std::chrono_literals;

// Each test gets its own fake link and PC, with one serial machine built on them. Both are
// declared before `machine`, so they are destroyed after it.
struct Int14 {
  explicit Int14(int comm_port, bool fossil = true) {
    SerialMachineOptions options;
    options.fossil_present = fossil;
    options.receive_wait = 200ms;
    auto built = SerialMachine::Build(pc, link, {comm_port, 0x3F8, 4}, options);
    EXPECT_FALSE(built.is_error());
    machine = built.release_value();
  }
  // AH carries the function, AL its argument and DX the port. The register set is made afresh, so
  // nothing leaks from one call into the next, and `data` serves as the buffer in both directions.
  Registers Call(uint16_t ax, uint16_t dx, uint16_t bx = 0, uint16_t cx = 0,
                 std::vector<uint8_t> data = {}) {
    Registers r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.data = std::move(data);
    pc.Int(0x14, r);
    return r;
  }
  FakeLink link;
  VirtualPc pc;
  std::unique_ptr<SerialMachine> machine;
};

TEST(Fossil, InitialisesOnlyAtTheNodesPort) {
  Int14 port1(1);
  Registers init = port1.Call(0x0400, 0);
  EXPECT_EQ(init.ax, 0x1954);
  EXPECT_EQ(init.bl(), 0x1B);
  EXPECT_EQ(init.bh(), 0x05);
  EXPECT_TRUE(port1.machine->int14().fossil_initialised());
  EXPECT_EQ(port1.link.dtr_changes, std::vector<bool>{true});
  port1.Call(0x0500, 0);
  EXPECT_FALSE(port1.machine->int14().fossil_initialised());
  // AX coming back as it went in is how a caller sees that nobody served the call.
  EXPECT_EQ(port1.Call(0x0400, 1).ax, 0x0400);  // COM2 has nothing behind it

  Int14 port8(8);
  EXPECT_EQ(port8.Call(0x0400, 7).ax, 0x1954);

  Int14 absent(1, false);
  Registers none = absent.Call(0x0400, 0, 0x1234);
  EXPECT_EQ(none.ax, 0x0400);
  EXPECT_EQ(none.bx, 0x1234);
}

TEST(Fossil, PeekReceiveAndStatus) {
  Int14 f(2);
  EXPECT_EQ(f.Call(0x0C00, 1).ax, 0xFFFF);
  // Written as two literals because A is a hex digit and would otherwise be read as part of the
  // \xff escape.
  f.link.Type(
      "\xff"
      "A");
  EXPECT_EQ(f.Call(0x0C00, 1).ax, 0x00FF);  // AX is FFFFh only when nothing waits
  EXPECT_EQ(f.Call(0x0C00, 1).ax, 0x00FF);  // the byte stays
  EXPECT_EQ(f.Call(0x0300, 1).ax, 0x61B8);  // data, transmitter empty; DCD, DSR, CTS, bit 3
  EXPECT_EQ(f.Call(0x0200, 1).ax, 0x00FF);
  EXPECT_EQ(f.Call(0x0200, 1).ax, 0x0041);
  // Both bytes are taken, so 0100h drops out of 61B8h. Losing carrier then clears 0080h as well,
  // which leaves 6038h.
  EXPECT_EQ(f.Call(0x0300, 1).ax, 0x60B8);
  f.link.status.carrier = false;
  EXPECT_EQ(f.Call(0x0300, 1).ax, 0x6038);
}

TEST(Fossil, ReceiveWithWaitIsBounded) {
  Int14 f(1);
  // A byte that comes while it waits is returned.
  f.link.on_input_wait = [&] { f.link.Type("k"); };
  EXPECT_EQ(f.Call(0x0200, 0).ax, 0x006B);
  ASSERT_EQ(f.link.input_waits.size(), 1u);
  EXPECT_LE(f.link.input_waits[0], 200ms);
  // Nothing comes: it gives up, reporting a time-out.
  f.link.on_input_wait = nullptr;
  EXPECT_EQ(f.Call(0x0200, 0).ax, 0x8000);
  // The caller has gone: no wait at all.
  f.link.hung_up = true;
  // Forgets the waits of the earlier calls, so the check below sees only the next one.
  f.link.input_waits.clear();
  EXPECT_EQ(f.Call(0x0200, 0).ax, 0x8000);
  EXPECT_TRUE(f.link.input_waits.empty());
}

TEST(Fossil, SendingFlowControlAndTheRest) {
  Int14 f(1);
  f.Call(0x0F04, 0);  // handshake 2
  EXPECT_EQ(f.machine->int14().fossil_flow_control(), 0x04);
  EXPECT_EQ(f.Call(0x0141, 0).ax, 0x60B8);
  EXPECT_EQ(f.Call(0x0B42, 0).ax, 0x0001);
  f.link.room = 0;
  // The refused 43h must leave no trace, so "AB123" below has no C in it.
  EXPECT_EQ(f.Call(0x0B43, 0).ax, 0x0000);
  f.link.room = 3;
  // Five bytes are offered with room for three. AX reports what was taken, and the caller has to
  // offer the rest again.
  EXPECT_EQ(f.Call(0x1900, 0, 0, 5, {'1', '2', '3', '4', '5'}).ax, 3);
  EXPECT_EQ(f.link.sent, "AB123");
  f.Call(0x0800, 0);
  EXPECT_EQ(f.link.flushes, 1);
  f.Call(0x0900, 0);
  EXPECT_EQ(f.link.discards, 1);
  f.link.Type("hello");
  // Takes three of the five bytes. The remaining "lo" is what the purge has to drop before the
  // peek can answer FFFFh.
  Registers block = f.Call(0x1800, 0, 0, 3);
  EXPECT_EQ(block.ax, 3);
  EXPECT_EQ(block.data, (std::vector<uint8_t>{'h', 'e', 'l'}));
  f.Call(0x0A00, 0);  // purge input
  EXPECT_EQ(f.Call(0x0C00, 0).ax, 0xFFFF);
  Registers tick = f.Call(0x0700, 0);
  EXPECT_EQ(tick.ax, 0x121C);
  EXPECT_EQ(tick.dx, 55);
  Registers info = f.Call(0x1B00, 0, 0, 64);
  ASSERT_EQ(info.ax, 19);
  ASSERT_EQ(info.data.size(), 19u);
  EXPECT_EQ(info.data[0], 19);
  EXPECT_EQ(info.data[2], 5);
  EXPECT_EQ(info.data[18], 0x23);
  // CX is the size of the caller's buffer, so the 19-byte block is cut to 4.
  EXPECT_EQ(f.Call(0x1B00, 0, 0, 4).data.size(), 4u);
  // A console function is not served.
  EXPECT_EQ(f.Call(0x0D00, 0, 0x7777).ax, 0x0D00);
  f.Call(0x0600, 0);
  f.Call(0x0601, 0);
  EXPECT_EQ(f.link.dtr_changes, (std::vector<bool>{false, true}));
}

TEST(ExtendedInt14, ServesPortsAboveEightAndPortOneAtFff9) {
  struct Case {
    int comm_port;
    uint16_t dx;
  } cases[] = {{9, 0x0001}, {16, 0x0008}, {1, 0xFFF9}};
  // DX is the port less 8 in 16 bits: 9 gives 1, 16 gives 8, and 1 gives -7, which is FFF9h.
  for (const Case& c : cases) {
    Int14 x(c.comm_port);
    EXPECT_EQ(x.machine->int14().extended_port(), c.dx);
    x.link.Type("z");
    // The FOSSIL's status has bit 3 set (61B8h) and this one does not, which shows which interface
    // answered.
    EXPECT_EQ(x.Call(0x0300, c.dx).ax, 0x61B0) << c.comm_port;
    EXPECT_EQ(x.Call(0x0200, c.dx).ax, 0x007A);
    EXPECT_EQ(x.Call(0x0300, c.dx).ax & 0x0100, 0);
  }
  // Port 9: DX = 1 is the extended interface's, and DX = 8 the FOSSIL's.
  Int14 port9(9);
  EXPECT_EQ(port9.Call(0x0400, 8).ax, 0x1954);
  EXPECT_EQ(port9.Call(0x0400, 1).ax, 0x0400);
}

TEST(ExtendedInt14, SendsBlocksAndReportsFreeRoomUnsigned) {
  Int14 x(10);
  const uint16_t dx = 2;
  // Above 32767, so a signed 16-bit count would come out negative.
  x.link.room = 40000;
  EXPECT_EQ(x.Call(0x1200, dx).ax, 40000);
  ASSERT_EQ(x.link.room_waits.size(), 1u);
  EXPECT_GT(x.link.room_waits[0], 0ms);  // a sender that loops on it does not spin
  // Does not fit in 16 bits. It has to be capped at FFFFh, where cutting it off would give 4464.
  x.link.room = 70000;
  EXPECT_EQ(x.Call(0x1200, dx).ax, 0xFFFF);
  // CX rules and not the buffer's length, so the fifth byte stays unsent.
  Registers sent = x.Call(0x0E00, dx, 0, 4, {'d', 'a', 't', 'a', '!'});
  EXPECT_EQ(sent.ax, 4);
  EXPECT_EQ(x.link.sent, "data");
  x.Call(0x0B00, dx);
  x.Call(0x1300, dx);
  EXPECT_EQ(x.link.dtr_changes, (std::vector<bool>{false, true}));
  x.Call(0x1E00, dx, 20);
  EXPECT_EQ(x.machine->int14().extended_flow_control(), 20);
  x.link.status = {};
  EXPECT_EQ(x.Call(0x0300, dx).ax & 0x0080, 0);
}

TEST(Int14, PortsWithNothingBehindThemAnswerAsAbsent) {
  Int14 f(1, false);  // no FOSSIL: DX 0 is nobody's
  f.link.Type("x");
  for (uint16_t dx : {0x0000, 0x0003, 0x7FFF}) {
    EXPECT_EQ(f.Call(0x0300, dx).ax, 0x0000);
    EXPECT_EQ(f.Call(0x0C00, dx).ax, 0xFFFF);
    EXPECT_EQ(f.Call(0x0200, dx).ax, 0x8000);
    EXPECT_EQ(f.Call(0x1200, dx).ax, 0x0000);
    EXPECT_EQ(f.Call(0x0E00, dx, 0, 1, {'n'}).ax, 0x0E00);
  }
  EXPECT_TRUE(f.link.sent.empty());
  EXPECT_TRUE(f.link.input_waits.empty());
  // With port 0, FFFFh is 0 - 1 and FFF8h is 0 - 8. Neither may be mistaken for a served port.
  Int14 none(0);
  EXPECT_EQ(none.Call(0x0400, 0xFFFF).ax, 0x0400);
  EXPECT_EQ(none.Call(0x0300, 0xFFF8).ax, 0x0000);
}

}  // namespace
}  // namespace korvash
