/*
 * Exercises the virtual PC from register halves up to interrupt delivery, mostly through its
 * public calls. Two doubles stand in for hardware: a controller that hands out queued vectors and
 * counts how often it is asked, and a device that logs its accesses and can run a callback in the
 * middle of a read. The interrupt tests share a fixture whose handlers record what was taken and
 * the flag they saw. Those records and the acknowledge count together show not just that an
 * interrupt arrived, but at which point and whether the controller was consulted too early.
 */
#include "platform/pc/vpc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace korvash {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Offers the vectors queued in it, one per acknowledge.
class QueuePic : public InterruptController {
 public:
  std::optional<uint8_t> Acknowledge() override {
    // Empty answers count too, so draining one queued vector costs two acknowledges. SetMayRequest
    // is not called here, so the core keeps asking whenever nothing else holds it.
    ++acknowledges;
    if (queue.empty()) return std::nullopt;
    uint8_t v = queue.front();
    queue.pop_front();
    return v;
  }
  std::deque<uint8_t> queue;
  int acknowledges = 0;
};

// Eight ports that remember what was written and answer reads with the low
// byte of the port number plus what was last written there.
class ScratchDevice : public IoDevice {
 public:
  uint8_t In(uint16_t port) override {
    reads.push_back(port);
    // Runs while the core still counts the access as under way, which lets a test raise a request
    // in the middle of an IN.
    if (on_read) on_read();
    // The sum is cut to a byte: port FFFFh after a write of 01h reads 00h.
    return static_cast<uint8_t>((port & 0xFF) + latch[port & 7]);
  }
  void Out(uint16_t port, uint8_t value) override {
    writes.push_back({port, value});
    latch[port & 7] = value;
  }
  std::vector<uint16_t> reads;
  std::vector<std::pair<uint16_t, uint8_t>> writes;
  uint8_t latch[8] = {};
  std::function<void()> on_read;
};

TEST(Registers, HalvesReadAndWriteTheirByteOnly) {
  Registers r;
  r.ax = 0x1234;
  // Each setter replaces one half and keeps the other: 1234h becomes AB34h. The other registers
  // start at zero, so a stray write to their untouched half would show.
  r.set_ah(0xAB);
  r.set_dl(0xCD);
  r.set_bh(0x01);
  r.set_cl(0xFF);
  EXPECT_EQ(r.ax, 0xAB34);
  EXPECT_EQ(r.al(), 0x34);
  EXPECT_EQ(r.ah(), 0xAB);
  EXPECT_EQ(r.dx, 0x00CD);
  EXPECT_EQ(r.bx, 0x0100);
  EXPECT_EQ(r.cx, 0x00FF);
  EXPECT_EQ(r.dh(), 0);
  EXPECT_EQ(r.bl(), 0);
  EXPECT_EQ(r.ch(), 0);
}

TEST(PcMemory, SegmentOffsetAddressingAndWraps) {
  PcMemory m;
  m.WriteByte({0x1234, 0x0005}, 0x5A);
  // 12340h + 0005h and 10000h + 2345h are both 12345h.
  EXPECT_EQ(m.ReadByte({0x1000, 0x2345}), 0x5A);  // the same physical byte
  EXPECT_EQ(m.ReadByte({0x1234, 0x0004}), 0x00);

  m.WriteByte({0xFFFF, 0x0010}, 0x77);  // past the first MiB: wraps to 0
  EXPECT_EQ(m.ReadByte({0x0000, 0x0000}), 0x77);

  m.WriteWord({0x0040, 0x0072}, 0x1234);
  EXPECT_THAT(m.ReadBytes({0x0040, 0x0072}, 2), ElementsAre(0x34, 0x12));
  // 00400h + 0072h is 00472h, reached here through segment 0.
  EXPECT_EQ(m.ReadWord({0x0000, 0x0472}), 0x1234);

  // A word at offset FFFFh takes its high byte from offset 0 of the segment.
  m.WriteWord({0x2000, 0xFFFF}, 0xBEEF);
  EXPECT_EQ(m.ReadByte({0x2000, 0xFFFF}), 0xEF);
  EXPECT_EQ(m.ReadByte({0x2000, 0x0000}), 0xBE);
  // 30000h is the physical byte just after 2FFFFh. It stays zero because the high byte went round
  // to 2000:0000 instead.
  EXPECT_EQ(m.ReadByte({0x3000, 0x0000}), 0x00);
  EXPECT_EQ(m.ReadWord({0x2000, 0xFFFF}), 0xBEEF);
}

TEST(PcMemory, RomBytesAreReadAtTheirSegmentOffsetAndCannotBeWritten) {
  PcMemory m;
  const uint8_t model[] = {0xFC};
  m.PlaceRom({0xF000, 0xFFFE}, model);
  m.PlaceRom({0xF000, 0xFFF5}, "01/15/92");
  EXPECT_EQ(m.ReadByte({0xF000, 0xFFFE}), 0xFC);
  // FFFF0h + Eh is FFFFEh, so protection and contents belong to the physical byte, not to the
  // segment used to place it.
  EXPECT_EQ(m.ReadByte({0xFFFF, 0x000E}), 0xFC);
  EXPECT_EQ(m.ReadByte({0xF000, 0xFFF7}), '/');
  std::vector<uint8_t> date = m.ReadBytes({0xF000, 0xFFF5}, 8);
  EXPECT_EQ(std::string(date.begin(), date.end()), "01/15/92");

  m.WriteByte({0xF000, 0xFFFE}, 0x00);
  m.WriteWord({0xF000, 0xFFF5}, 0x0000);
  // The date fills FFF5h to FFFCh and the model byte is at FFFEh, so this one byte lies between
  // two ROM pieces in the same page.
  m.WriteByte({0xF000, 0xFFFD}, 0x42);  // RAM next to the ROM stays writable
  EXPECT_EQ(m.ReadByte({0xF000, 0xFFFE}), 0xFC);
  // The first character is the low byte of the word.
  EXPECT_EQ(m.ReadWord({0xF000, 0xFFF5}), '0' | '1' << 8);
  EXPECT_EQ(m.ReadByte({0xF000, 0xFFFD}), 0x42);

  const uint8_t none[8] = {};
  m.PlaceRom({0xF000, 0xFFF5}, none);  // placing again replaces
  EXPECT_THAT(m.ReadBytes({0xF000, 0xFFF5}, 8), ElementsAreArray(none));
}

TEST(PcMemory, DeviceNameSitsAtOffset000A) {
  PcMemory m;
  m.PlaceDeviceName(0xC800, "EMMXXXX0");
  m.PlaceDeviceName(0xC900, "EMM");
  std::vector<uint8_t> name = m.ReadBytes({0xC800, 0x000A}, 8);
  EXPECT_EQ(std::string(name.begin(), name.end()), "EMMXXXX0");
  // The name covers 000Ah to 0011h; the bytes on both sides must be untouched, so no terminator is
  // written.
  EXPECT_EQ(m.ReadByte({0xC800, 0x0009}), 0);
  EXPECT_EQ(m.ReadByte({0xC800, 0x0012}), 0);
  name = m.ReadBytes({0xC900, 0x000A}, 8);
  EXPECT_EQ(std::string(name.begin(), name.end()), "EMM     ");
}

TEST(IoPortBus, UnmappedPortsReadFFAndIgnoreWrites) {
  VirtualPc pc;
  // Both ends of the port range are included. The write comes first to show that an empty port
  // keeps nothing.
  for (uint16_t port : {0x0000, 0x0021, 0x02F8, 0x03F8, 0xFFFF}) {
    pc.Out(port, 0x12);
    EXPECT_EQ(pc.In(port), 0xFF) << port;
  }
}

TEST(IoPortBus, DeviceAnswersItsRangeWithTheFullPortNumber) {
  VirtualPc pc;
  ScratchDevice uart;
  ASSERT_FALSE(pc.ports().Attach(0x3F8, 8, uart).is_error());

  pc.Out(0x3FC, 0x01);
  // The device adds the latched 01h to the low byte FCh of the port.
  EXPECT_EQ(pc.In(0x3FC), 0xFD);
  EXPECT_EQ(pc.In(0x3F8), 0xF8);
  EXPECT_EQ(pc.In(0x3F7), 0xFF);  // just below
  EXPECT_EQ(pc.In(0x400), 0xFF);  // just above
  // The reads at 3F7h and 400h are missing here, so they did not reach the device.
  EXPECT_THAT(uart.reads, ElementsAre(0x3FC, 0x3F8));
  ASSERT_EQ(uart.writes.size(), 1u);
  EXPECT_EQ(uart.writes[0].first, 0x3FC);

  pc.ports().Detach(uart);
  EXPECT_EQ(pc.In(0x3FC), 0xFF);
}

TEST(IoPortBus, RangesMustBeOnTheBusAndMustNotOverlap) {
  IoPortBus bus;
  ScratchDevice a, b;
  ASSERT_FALSE(bus.Attach(0x3F8, 8, a).is_error());
  ASSERT_FALSE(bus.Attach(0x3F0, 8, b).is_error());  // adjacent is fine

  // Shares just port 3FFh with the range of a. A device may hold several ranges, so b being
  // attached already is not the reason for the refusal.
  auto overlap = bus.Attach(0x3FF, 2, b);
  ASSERT_TRUE(overlap.is_error());
  EXPECT_EQ(overlap.error().message(), "I/O ports 3FFh to 400h overlap a device already attached");

  // The end is FFFFh + 2 = 10001h, and the message names the last port, one less.
  auto past_end = bus.Attach(0xFFFF, 2, b);
  ASSERT_TRUE(past_end.is_error());
  EXPECT_EQ(past_end.error().message(), "I/O ports FFFFh to 10000h are not all on the bus");
  EXPECT_TRUE(bus.Attach(0x0001, 0xFFFFFFFF, b).is_error());  // no wrap to a small range
  auto empty = bus.Attach(0x100, 0, b);
  ASSERT_TRUE(empty.is_error());
  EXPECT_EQ(empty.error().message(), "an I/O range of no ports");
  // Here the end is exactly 10000h, the largest that is accepted.
  EXPECT_FALSE(bus.Attach(0xFFFF, 1, b).is_error());  // the last port itself
  bus.Out(0xFFFF, 0x01);
  EXPECT_EQ(bus.In(0xFFFF), 0x00);  // answered by b: FFh + 1
}

TEST(VirtualPc, VectorsLiveInTheTableAtAddressZero) {
  VirtualPc pc;
  pc.SetVector(0x14, {0x1234, 0x5678});
  // Offset first, then segment, each low byte first, at 0050h.
  EXPECT_THAT(pc.memory().ReadBytes({0, 0x14 * 4}, 4), ElementsAre(0x78, 0x56, 0x34, 0x12));
  // Written as plain memory, without SetVector: there is no second copy of the table that could
  // disagree with it.
  pc.memory().WriteWord({0, 0x0C * 4}, 0x0100);
  pc.memory().WriteWord({0, 0x0C * 4 + 2}, 0x0070);
  EXPECT_EQ(pc.GetVector(0x0C), (FarPtr{0x0070, 0x0100}));
  // INT 21h is DOS from the start.
  EXPECT_EQ(pc.GetVector(0x21).segment, VirtualPc::kHandlerSegment);
}

TEST(VirtualPc, VectorSavedReplacedAndRestoredThroughDos) {
  VirtualPc pc;
  std::vector<std::string> calls;
  FarPtr bios = pc.InstallService(0x14, [&](Registers& r) {
                    calls.push_back("bios");
                    r.ax = 0x1954;
                  }).value();

  // INT 21h AH=35h: get vector 14h into ES:BX.
  Registers get;
  // AH = 35h picks the function and AL = 14h the vector.
  get.ax = 0x3514;
  pc.Int(0x21, get);
  EXPECT_EQ((FarPtr{get.es, get.bx}), bios);
  FarPtr saved{get.es, get.bx};

  // A driver of our own hooks it and chains unknown functions on.
  FarPtr ours = pc.RegisterHandler([&](Registers& r) {
                    calls.push_back("ours");
                    // The chained handler gets the same registers, so the 1954h it puts in AX
                    // reaches the program. CallHandler is used, not Int, because vector 14h now
                    // points at this handler and Int would come straight back here.
                    if (r.ah() != 0x1E) pc.CallHandler(saved, r);
                  }).value();
  EXPECT_NE(ours, bios);
  Registers set;
  set.ax = 0x2514;
  set.ds = ours.segment;
  set.dx = ours.offset;
  pc.Int(0x21, set);
  EXPECT_EQ(pc.GetVector(0x14), ours);
  EXPECT_EQ(set.ax, 0x2514);  // 25h returns nothing

  Registers r;
  // AH = 04h is passed on to the old handler; 1Eh further down is kept by the hook, so AX comes
  // back as it was sent.
  r.ax = 0x0400;
  pc.Int(0x14, r);
  EXPECT_EQ(r.ax, 0x1954);
  r.ax = 0x1E00;
  pc.Int(0x14, r);
  EXPECT_EQ(r.ax, 0x1E00);
  EXPECT_THAT(calls, ElementsAre("ours", "bios", "ours"));

  // Restore what 35h gave.
  calls.clear();
  Registers restore;
  restore.ax = 0x2514;
  restore.ds = saved.segment;
  restore.dx = saved.offset;
  pc.Int(0x21, restore);
  EXPECT_EQ(pc.GetVector(0x14), bios);
  r.ax = 0x0400;
  pc.Int(0x14, r);
  EXPECT_THAT(calls, ElementsAre("bios"));
}

TEST(VirtualPc, VectorWithNoHandlerReturnsRegistersUnchanged) {
  VirtualPc pc;
  Registers r;
  r.ax = 0x4200;
  r.bx = 1;
  r.cx = 2;
  r.dx = 3;
  r.es = 4;
  r.ds = 5;
  r.carry = true;
  r.data = {1, 2, 3};
  // The comparison covers the carry flag and the data buffer as well as the registers.
  const Registers before = r;
  pc.Int(0x67, r);  // 0000:0000, nothing there
  EXPECT_EQ(r, before);
  // C8000h is below the handler area at D0000h, so no slot matches.
  pc.SetVector(0x67, {0xC800, 0x0000});  // an address nobody registered
  pc.Int(0x67, r);
  EXPECT_EQ(r, before);
  pc.CallHandler({0x1234, 0x0000}, r);
  EXPECT_EQ(r, before);
  EXPECT_TRUE(pc.InterruptsEnabled());
}

TEST(VirtualPc, DosFunctionsAreAddedByModelsAndUnknownOnesReturnAlZero) {
  VirtualPc pc;
  Registers r;
  // AL starts as FFh so that the zero written by the default answer can be seen.
  r.ax = 0x30FF;
  r.bx = 0x1111;
  pc.Int(0x21, r);
  EXPECT_EQ(r.ax, 0x3000);  // DOS 1 answer: AL = 0, the rest untouched
  EXPECT_EQ(r.bx, 0x1111);

  pc.SetDosFunction(0x30, [](Registers& regs) { regs.ax = 0x1606; });
  r.ax = 0x3000;
  pc.Int(0x21, r);
  EXPECT_EQ(r.al(), 6);
  // 1606h holds 16h in AH, which is 22.
  EXPECT_EQ(r.ah(), 22);
}

TEST(VirtualPc, ServicesSeeAndReturnTheDataBuffer) {
  VirtualPc pc;
  std::string sent;
  ASSERT_FALSE(pc.InstallService(0x14, [&](Registers& r) {
                   if (r.ah() == 0x0E) {
                     sent.assign(r.data.begin(), r.data.begin() + r.cx);
                     r.ax = r.cx;
                   }
                 }).is_error());
  Registers r;
  r.ax = 0x0E00;
  r.data = {'A', 'T', 'Z', 'x'};
  // One less than the buffer holds: the service goes by CX, so the fourth byte must not be sent.
  r.cx = 3;
  pc.Int(0x14, r);
  EXPECT_EQ(sent, "ATZ");
  EXPECT_EQ(r.ax, 3);
}

TEST(VirtualPc, SoftwareInterruptClearsTheFlagForItsHandler) {
  VirtualPc pc;
  std::vector<bool> seen;
  ASSERT_FALSE(pc.InstallService(0x10, [&](Registers&) {
                   seen.push_back(pc.InterruptsEnabled());
                   pc.Sti();  // a BIOS routine may enable them; IRET restores the caller's
                 }).is_error());
  Registers r;
  pc.Int(0x10, r);
  EXPECT_TRUE(pc.InterruptsEnabled());
  // The second call is the one that proves the restore: the handler turns the flag on, yet the
  // caller must find it off again.
  pc.Cli();
  pc.Int(0x10, r);
  EXPECT_FALSE(pc.InterruptsEnabled());
  EXPECT_THAT(seen, ElementsAre(false, false));
}

TEST(VirtualPc, RunsOutOfHandlerSlotsWithAnError) {
  VirtualPc pc;  // the DOS kernel has one slot
  // Starts at 1 because the constructor has already taken slot 0, so 4095 registrations fill the
  // table.
  for (uint32_t i = 1; i < VirtualPc::kHandlerSlots; ++i) {
    ASSERT_FALSE(pc.RegisterHandler([](Registers&) {}).is_error()) << i;
  }
  auto full = pc.RegisterHandler([](Registers&) {});
  ASSERT_TRUE(full.is_error());
  EXPECT_EQ(full.error().message(), "no room for another interrupt handler (4096 are registered)");
}

// --- hardware interrupts ---

class HardwareInterrupts : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.SetInterruptController(&pic);
    for (uint8_t v : {0x0B, 0x0C}) {
      // v is captured by value, since the loop variable is gone by the time a handler runs. this
      // stays good for as long as the fixture.
      ASSERT_FALSE(pc.InstallService(v, [this, v](Registers& r) {
                       taken.push_back(v);
                       flag_in_handler.push_back(pc.InterruptsEnabled());
                       r.ax = 0xDEAD;  // its own registers, not the program's
                     }).is_error());
    }
  }
  VirtualPc pc;
  // Declared after pc and so destroyed before it; the controller's destructor then unlinks it from
  // a core that is still there.
  QueuePic pic;
  std::vector<uint8_t> taken;
  std::vector<bool> flag_in_handler;
};

TEST_F(HardwareInterrupts, HeldWhileDisabledAndTakenInOrderAtSti) {
  pc.Cli();
  pic.queue = {0x0B, 0x0C};
  pc.Service();
  Registers r;
  // AH is 0, a function nobody set, so this call does nothing but pass through the delivery point
  // at the end of Int.
  pc.Int(0x21, r);  // the end of a software interrupt puts the flag back: still off
  EXPECT_EQ(pc.In(0x3F8), 0xFF);
  EXPECT_TRUE(taken.empty());
  // An acknowledge removes the vector from the queue, so asking while the flag is clear would lose
  // the request.
  EXPECT_EQ(pic.acknowledges, 0);  // never even acknowledged

  pc.Sti();
  // One Sti() drains the queue: the delivery loop goes on until the controller has nothing to
  // offer.
  EXPECT_THAT(taken, ElementsAre(0x0B, 0x0C));
  EXPECT_THAT(flag_in_handler, ElementsAre(false, false));
  EXPECT_TRUE(pc.InterruptsEnabled());
}

TEST_F(HardwareInterrupts, TakenAtServicePointsWhileEnabled) {
  pic.queue = {0x0C};
  pc.Service();
  EXPECT_THAT(taken, ElementsAre(0x0C));
  pc.Service();  // nothing more waiting
  EXPECT_THAT(taken, ElementsAre(0x0C));
}

TEST_F(HardwareInterrupts, GuardHoldsThemUntilTheOutermostEnds) {
  {
    InterruptsDisabled outer(pc);
    {
      // The inner guard finds the flag already clear, so its end does not call Sti(); only the
      // outer guard turns interrupts on again.
      InterruptsDisabled inner(pc);
      pic.queue = {0x0B};
      pc.Service();
    }
    EXPECT_FALSE(pc.InterruptsEnabled());
    pc.Service();
    EXPECT_TRUE(taken.empty());
  }
  EXPECT_TRUE(pc.InterruptsEnabled());
  EXPECT_THAT(taken, ElementsAre(0x0B));

  pc.Cli();
  { InterruptsDisabled guard(pc); }
  EXPECT_FALSE(pc.InterruptsEnabled());  // put back as it was: off
}

TEST_F(HardwareInterrupts, RequestRaisedInsideASoftwareInterruptIsTakenAtItsEnd) {
  std::vector<std::string> order;
  ASSERT_FALSE(pc.InstallService(0x14, [&](Registers&) {
                   pic.queue = {0x0B};
                   // Int cleared the flag before calling this handler, so hold_ is not zero and
                   // the call returns at once.
                   pc.Service();  // flag cleared by INT: not yet
                   order.push_back("int14 done, taken " + std::to_string(taken.size()));
                 }).is_error());
  Registers r;
  r.ax = 0x0300;
  pc.Int(0x14, r);
  EXPECT_THAT(order, ElementsAre("int14 done, taken 0"));
  EXPECT_THAT(taken, ElementsAre(0x0B));
  // The 0Bh handler wrote DEADh to AX, but into registers made for that delivery.
  EXPECT_EQ(r.ax, 0x0300);
}

TEST_F(HardwareInterrupts, RequestRaisedDuringAPortReadIsTakenAfterTheRead) {
  ScratchDevice uart;
  ASSERT_FALSE(pc.ports().Attach(0x3F8, 8, uart).is_error());
  uart.on_read = [&] {
    pic.queue = {0x0C};
    // The access in progress counts in hold_, so this does nothing. The request is taken once In()
    // has counted itself out, with the value read already in hand.
    pc.Service();
    EXPECT_TRUE(taken.empty());  // not in the middle of the IN
  };
  EXPECT_EQ(pc.In(0x3FD), 0xFD);
  EXPECT_THAT(taken, ElementsAre(0x0C));
}

TEST_F(HardwareInterrupts, NoNestingWhenAHandlerEnablesInterrupts) {
  std::vector<std::string> order;
  ASSERT_FALSE(pc.InstallService(0x0D, [&](Registers&) {
                   order.push_back("enter 0D");
                   pic.queue.push_back(0x0B);
                   // This clears the flag's bit in hold_, but the delivery bit is still set, so
                   // the new request waits for the loop's next round.
                   pc.Sti();
                   order.push_back("leave 0D");
                 }).is_error());
  // Takes vector 0Bh over from the fixture's handler, so that both handlers write to the same
  // list.
  ASSERT_FALSE(pc.InstallService(0x0B, [&](Registers&) { order.push_back("0B"); }).is_error());
  pic.queue = {0x0D};
  pc.Service();
  EXPECT_THAT(order, ElementsAre("enter 0D", "leave 0D", "0B"));
  EXPECT_TRUE(pc.InterruptsEnabled());
}

TEST_F(HardwareInterrupts, AnUnhandledVectorIsAnIretStub) {
  // Nothing was installed for 0Fh, so its entry is still zero. The loop must go on to the next
  // vector after it.
  pic.queue = {0x0F, 0x0B};  // IRQ 7 points at 0000:0000
  pc.Service();
  EXPECT_THAT(taken, ElementsAre(0x0B));
}

TEST_F(HardwareInterrupts, AControllerThatNeverStopsDoesNotHangTheProgram) {
  class Storm : public InterruptController {
   public:
    std::optional<uint8_t> Acknowledge() override {
      ++count;
      return 0x0B;
    }
    int count = 0;
  } storm;
  // Replaces the fixture's controller, which is unlinked from pc by this call.
  pc.SetInterruptController(&storm);
  pc.Service();
  // The count equals the limit exactly: the loop stops without asking once more.
  EXPECT_EQ(storm.count, 65536);
  EXPECT_EQ(taken.size(), 65536u);
  pc.SetInterruptController(nullptr);
  pc.Service();
  EXPECT_EQ(taken.size(), 65536u);
}

// The core is told of a controller's requests as they change; either of
// the two may go first, and neither touches the other after that.
TEST(VirtualPc, AControllerAndItsCoreMayGoInEitherOrder) {
  class Gated : public QueuePic {
   public:
    // SetMayRequest is protected; this opens it to the test.
    void Offer(bool may) { SetMayRequest(may); }
  };
  std::vector<uint8_t> taken;
  VirtualPc pc;
  ASSERT_FALSE(pc.InstallService(0x0B, [&](Registers&) { taken.push_back(0x0B); }).is_error());
  {
    Gated pic;
    pc.SetInterruptController(&pic);
    pic.queue = {0x0B};
    // The queue is not empty, but the core goes by what it was told: its controller bit is set and
    // Acknowledge() is not called.
    pic.Offer(false);
    pc.Service();
    EXPECT_EQ(pc.In(0x3F8), 0xFF);
    EXPECT_EQ(pic.acknowledges, 0);  // nothing offered: not even asked
    // Only clears the bit. Nothing is delivered until the next delivery point, here the end of the
    // port read.
    pic.Offer(true);
    EXPECT_EQ(pc.In(0x3F8), 0xFF);  // taken at the end of the access
    EXPECT_THAT(taken, ElementsAre(0x0B));
  }
  // The controller went while the core had it: the core has none.
  pc.Service();
  EXPECT_EQ(pc.In(0x3F8), 0xFF);
  EXPECT_THAT(taken, ElementsAre(0x0B));

  Gated pic;
  {
    auto gone = std::make_unique<VirtualPc>();
    gone->SetInterruptController(&pic);
  }
  // With no core linked, this just records the value. After the second call it is false, so the
  // cores below start with their controller bit set.
  pic.Offer(true);  // the core has gone: nothing is told
  pic.Offer(false);

  // Given to a second core, it leaves the first.
  VirtualPc first, second;
  first.SetInterruptController(&pic);
  // Linking to second first takes the controller away from first, so the later Offer(true) reaches
  // second alone.
  second.SetInterruptController(&pic);
  pic.queue = {0x0B};
  pic.Offer(true);
  first.Service();
  EXPECT_EQ(pic.acknowledges, 0);
  // No handler for 0Bh is installed on this core, so the count of acknowledges is the evidence,
  // not taken.
  second.Service();
  EXPECT_EQ(pic.acknowledges, 2);  // the request, then none left
}

}  // namespace
}  // namespace korvash
