// The 8250 and the 8259 programmed through the I/O bus as a DOS driver
// programs them.
#include "platform/pc/uart8250.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "fakes/link_fake.h"
#include "harness/coarse_tick.h"
#include "harness/packet_reader.h"
#include "platform/pc/serial_machine.h"

namespace korvash {
namespace {

using namespace std::chrono_literals;

// An interrupt-driven receive driver of the classic kind: its handler reads
// one byte from RBR per interrupt, keeps it and sends the EOI.
struct Driver {
  Driver(VirtualPc& pc, uint16_t base, int irq) : pc(pc), base(base), irq(irq) {}

  void Install() {
    InterruptsDisabled off(pc);
    Registers get;
    get.ax = static_cast<uint16_t>(0x3500 | Vector());
    pc.Int(0x21, get);
    saved = {get.es, get.bx};
    FarPtr handler = pc.RegisterHandler([this](Registers&) {
                         ++interrupts;
                         received.push_back(static_cast<char>(pc.In(base)));
                         if (send_eoi) pc.Out(0x20, 0x20);
                       }).value();
    Registers set;
    set.ax = static_cast<uint16_t>(0x2500 | Vector());
    set.ds = handler.segment;
    set.dx = handler.offset;
    pc.Int(0x21, set);
    pc.Out(base + 3, pc.In(base + 3) & 0x7F);
    pc.Out(base + 1, 0x01);
    pc.Out(base + 4, 0x0B);
    pc.Out(0x21, pc.In(0x21) & static_cast<uint8_t>(~(1 << irq)));
  }

  void Remove() {
    InterruptsDisabled off(pc);
    pc.Out(base + 1, 0x00);
    pc.Out(0x21, pc.In(0x21) | static_cast<uint8_t>(1 << irq));
    Registers set;
    set.ax = static_cast<uint16_t>(0x2500 | Vector());
    set.ds = saved.segment;
    set.dx = saved.offset;
    pc.Int(0x21, set);
  }

  // Sends as the driver does: LSR bit 5 polled before each THR write.
  void Send(std::string_view text) {
    for (char c : text) {
      while (!(pc.In(base + 5) & 0x20)) {
      }
      pc.Out(base, static_cast<uint8_t>(c));
    }
  }

  uint8_t Vector() const { return static_cast<uint8_t>(irq + 8); }

  VirtualPc& pc;
  uint16_t base;
  int irq;
  FarPtr saved;
  bool send_eoi = true;
  int interrupts = 0;
  std::string received;
};

struct Machine {
  explicit Machine(Link& link, uint16_t base = 0x3F8, int irq = 4) {
    auto built = SerialMachine::Build(pc, link, {1, base, irq});
    EXPECT_FALSE(built.is_error());
    machine = built.release_value();
  }
  VirtualPc pc;
  std::unique_ptr<SerialMachine> machine;
};

// A raw link over a socket pair; the test is the caller at `peer`.
struct SocketLink {
  explicit SocketLink(int type = SOCK_STREAM) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends), 0);
    ours = ends[0];
    peer = ends[1];
    LineAddress address;
    address.kind = LineAddress::Kind::kFd;
    address.fd = ours;
    link = MakeLink(address);
    EXPECT_FALSE(link->Open().is_error());
  }
  ~SocketLink() {
    close(ours);
    close(peer);
  }
  void Caller(std::string_view bytes) {
    EXPECT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int ours, peer;
  std::unique_ptr<Link> link;
};

TEST(Uart8250, EachByteFromTheLineIsOneInterrupt) {
  struct Case {
    uint16_t base;
    int irq;
    uint8_t vector;
    uint8_t mask_after;
  } cases[] = {{0x3F8, 4, 0x0C, 0xA8}, {0x2F8, 3, 0x0B, 0xB0}};
  for (const Case& c : cases) {
    SocketLink line;
    Machine m(*line.link, c.base, c.irq);
    Driver driver(m.pc, c.base, c.irq);
    driver.Install();
    EXPECT_EQ(driver.Vector(), c.vector);
    EXPECT_EQ(m.pc.In(0x21), c.mask_after);
    EXPECT_EQ(m.pc.In(c.base + 4), 0x0B);
    EXPECT_EQ(m.pc.In(c.base + 1), 0x01);
    line.Caller("dir\r");
    ASSERT_TRUE(line.link->WaitForInput(1000ms));
    m.machine->Poll();
    EXPECT_EQ(driver.received, "dir\r");
    EXPECT_EQ(driver.interrupts, 4);
    EXPECT_EQ(m.machine->pic().isr(), 0x00);
  }
}

TEST(Uart8250, NothingIsDeliveredWhileMaskedOrWithInterruptsOff) {
  FakeLink link;
  Machine m(link);
  Driver driver(m.pc, 0x3F8, 4);
  driver.Install();
  m.pc.Out(0x21, m.pc.In(0x21) | 0x10);  // masked again
  link.Type("ab");
  m.machine->Poll();
  EXPECT_EQ(driver.interrupts, 0);
  m.pc.Out(0x21, m.pc.In(0x21) & 0xEF);  // the waiting request goes at the unmask
  EXPECT_EQ(driver.received, "ab");
  m.pc.Cli();
  link.Type("c");
  m.machine->Poll();
  EXPECT_EQ(driver.received, "ab");
  m.pc.Sti();
  EXPECT_EQ(driver.received, "abc");
  // IER bit 0 off: the byte waits in the UART, seen through LSR bit 0.
  m.pc.Out(0x3F9, 0x00);
  link.Type("d");
  m.machine->Poll();
  EXPECT_EQ(driver.received, "abc");
  EXPECT_EQ(m.pc.In(0x3FD) & 0x01, 0x01);
  m.pc.Out(0x3F9, 0x01);
  EXPECT_EQ(driver.received, "abcd");
  // OUT2 off: the interrupt does not reach the bus.
  m.pc.Out(0x3FC, 0x03);
  link.Type("e");
  m.machine->Poll();
  EXPECT_EQ(driver.received, "abcd");
}

TEST(Uart8250, TheNextByteWaitsForTheEoi) {
  FakeLink link;
  Machine m(link);
  Driver driver(m.pc, 0x3F8, 4);
  driver.Install();
  driver.send_eoi = false;
  link.Type("xyz");
  m.machine->Poll();
  m.machine->Poll();
  EXPECT_EQ(driver.received, "x");
  EXPECT_EQ(m.machine->pic().isr(), 0x10);
  m.pc.Out(0x20, 0x20);
  EXPECT_EQ(driver.received, "xy");
  driver.send_eoi = true;
  m.pc.Out(0x20, 0x20);
  EXPECT_EQ(driver.received, "xyz");
  EXPECT_EQ(driver.interrupts, 3);
}

TEST(Uart8250, AfterRemovalNothingIsDelivered) {
  FakeLink link;
  Machine m(link);
  Driver driver(m.pc, 0x3F8, 4);
  FarPtr before = m.pc.GetVector(0x0C);
  driver.Install();
  driver.Remove();
  EXPECT_EQ(m.pc.GetVector(0x0C), before);
  EXPECT_EQ(m.pc.In(0x3F9), 0x00);
  EXPECT_EQ(m.pc.In(0x21) & 0x10, 0x10);
  EXPECT_EQ(m.pc.In(0x3FC), 0x0B);  // DTR and RTS as they were
  link.Type("late");
  m.machine->Poll();
  m.pc.Out(0x21, 0x00);  // even with every line unmasked
  m.machine->Poll();
  EXPECT_EQ(driver.interrupts, 0);
  EXPECT_EQ(m.pc.In(0x3F8), 'l');  // still there for a driver that polls
}

TEST(Uart8250, TheFirstModemStatusReadSeesTheLine) {
  // A driver that sends at once after installing, with CTS handshaking,
  // must find CTS up without any wait having polled the line first.
  FakeLink link;
  Machine m(link);
  EXPECT_EQ(m.pc.In(0x3FE) & 0xF0, 0xB0);
  link.status.carrier = false;
  testing::WaitForCoarseClockTick(m.machine->receiver());
  EXPECT_EQ(m.pc.In(0x3FE) & 0x80, 0x00);
}

TEST(Uart8250, StatusRegistersFollowTheLine) {
  FakeLink link;
  Machine m(link);
  m.machine->Poll();
  EXPECT_EQ(m.pc.In(0x3FD), 0x60);  // transmitter empty, nothing received
  link.Type("q");
  m.machine->Poll();
  EXPECT_EQ(m.pc.In(0x3FD), 0x61);
  // CTS, DSR and DCD came up with the line: their changes show once.
  EXPECT_EQ(m.pc.In(0x3FE), 0xBB);
  EXPECT_EQ(m.pc.In(0x3FE), 0xB0);
  link.status.cts = false;
  m.machine->Poll();
  EXPECT_EQ(m.pc.In(0x3FE), 0xA1);
  link.status.carrier = false;
  link.status.ring = true;
  m.machine->Poll();
  EXPECT_EQ(m.pc.In(0x3FE), 0x68);
  link.status.ring = false;
  m.machine->Poll();
  EXPECT_EQ(m.pc.In(0x3FE), 0x24);  // the ring's trailing edge
  // Sending never finds the holding register full.
  Driver driver(m.pc, 0x3F8, 4);
  driver.Send("ok");
  m.machine->Flush();  // what a wait does first
  EXPECT_EQ(link.sent, "ok");
  EXPECT_EQ(m.pc.In(0x3FD) & 0x60, 0x60);
}

TEST(Uart8250, DroppingDtrHangsUpTheLine) {
  SocketLink line;
  Machine m(*line.link);
  Driver driver(m.pc, 0x3F8, 4);
  driver.Install();
  m.machine->Poll();
  EXPECT_EQ(m.pc.In(0x3FE) & 0x80, 0x80);
  driver.Send("bye");
  m.pc.Out(0x3FC, m.pc.In(0x3FC) & 0xFE);
  char buffer[8];
  EXPECT_EQ(read(line.peer, buffer, sizeof buffer), 3);
  EXPECT_EQ(read(line.peer, buffer, sizeof buffer), 0);
  m.pc.Out(0x3FC, 0x0B);  // raising it again brings nobody back
  m.machine->Poll();
  EXPECT_EQ(m.pc.In(0x3FE) & 0x80, 0x00);
}

TEST(Uart8250, ALongListingIsAFewWrites) {
  SocketLink line(SOCK_SEQPACKET);
  Machine m(*line.link);
  Driver driver(m.pc, 0x3F8, 4);
  std::string listing;
  for (int i = 0; i < 400; ++i)
    listing += "C:\\FILES\\FILE" + std::to_string(i) + ".ZIP  12,345\r\n";
  testing::PacketReader reader(line.peer);
  driver.Send(listing);
  m.machine->Flush();
  line.link->SetDtr(false);
  reader.Join();
  EXPECT_EQ(reader.received(), listing);
  EXPECT_LE(reader.messages(), listing.size() / kLinkWriteThreshold + 2);
}

TEST(Uart8250, RegistersKeepWhatTheDriverSets) {
  FakeLink link;
  Machine m(link);
  EXPECT_EQ(m.pc.In(0x3FB), 0x03);  // as the host left it
  EXPECT_EQ(m.pc.In(0x3FC), 0x03);
  m.pc.Out(0x3FB, 0x83);
  m.pc.Out(0x3F8, 0x0C);
  m.pc.Out(0x3F9, 0x00);
  EXPECT_EQ(m.pc.In(0x3F8), 0x0C);
  EXPECT_EQ(m.machine->uart()->divisor(), 12);
  m.pc.Out(0x3FB, 0x03);
  m.pc.Out(0x3F9, 0x0F);
  EXPECT_EQ(m.pc.In(0x3F9), 0x0F);
  m.pc.Out(0x3FF, 0x5A);
  EXPECT_EQ(m.pc.In(0x3FF), 0x5A);
  EXPECT_EQ(m.pc.In(0x2FD), 0xFF);  // no UART there
  // Identification, highest first: data, then the empty holding register,
  // then the modem lines' changes.
  m.machine->Poll();
  link.Type("d");
  m.machine->Poll();
  EXPECT_EQ(m.pc.In(0x3FA), 0x04);
  EXPECT_EQ(m.pc.In(0x3F8), 'd');
  EXPECT_EQ(m.pc.In(0x3FA), 0x02);
  EXPECT_EQ(m.pc.In(0x3FA), 0x00);  // the line came up: a modem status change
  m.pc.In(0x3FE);
  EXPECT_EQ(m.pc.In(0x3FA), 0x01);
}

TEST(Uart8250, AFloodWaitsUpToTheRingThenOverruns) {
  FakeLink link;
  Machine m(link);
  link.Type(std::string(LinkReceiver::kCapacity + 1000, 'f'));
  m.machine->Poll();
  EXPECT_EQ(m.machine->receiver().size(), LinkReceiver::kCapacity);
  EXPECT_EQ(m.machine->receiver().dropped(), 1000u);
  EXPECT_EQ(m.pc.In(0x3FD), 0x63);
  EXPECT_EQ(m.pc.In(0x3FD), 0x61);  // the overrun is told once
}

// The FOSSIL's call reads the line into the shared ring and does not take
// the overrun it finds: the UART's next line status read tells it, on its
// short way as on the general one.
TEST(Uart8250, AnOverrunFoundByAnInt14CallIsToldByTheLineStatus) {
  FakeLink link;
  Machine m(link);
  m.machine->Poll();
  EXPECT_EQ(m.pc.In(0x3FD), 0x60);
  EXPECT_EQ(m.pc.In(0x3FD), 0x60);  // the short way, the look done
  link.Type(std::string(LinkReceiver::kCapacity + 10, 'f'));
  Registers peek;
  peek.ax = 0x0C00;  // FOSSIL peek, port 0
  m.pc.Int(0x14, peek);
  EXPECT_EQ(peek.ax, 'f');
  EXPECT_EQ(m.pc.In(0x3FD), 0x63);
  EXPECT_EQ(m.pc.In(0x3FD), 0x61);
}

TEST(Uart8250, LoopbackStaysInsideTheChip) {
  FakeLink link;
  Machine m(link);
  m.machine->Poll();
  m.pc.In(0x3FE);
  m.pc.Out(0x3F9, 0x01);
  m.pc.Out(0x3FC, 0x1B);  // loop, OUT2, RTS, DTR
  m.pc.Out(0x3F8, 'Q');
  EXPECT_EQ(m.pc.In(0x3FD) & 0x01, 0x01);
  EXPECT_FALSE(m.machine->uart()->irq_level());
  EXPECT_EQ(m.pc.In(0x3F8), 'Q');
  EXPECT_EQ(m.pc.In(0x3FE) & 0xF0, 0xB0);  // CTS = RTS, DSR = DTR, DCD = OUT2
  m.pc.Out(0x3FC, 0x10);
  EXPECT_EQ(m.pc.In(0x3FE) & 0xF0, 0x00);
  EXPECT_TRUE(link.sent.empty());
  EXPECT_TRUE(link.dtr_changes.empty());
  m.pc.Out(0x3FC, 0x0B);
  EXPECT_TRUE(link.dtr_changes.empty());
}

}  // namespace
}  // namespace korvash
