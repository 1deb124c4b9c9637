#include "platform/pc/serial_machine.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/link_fake.h"

namespace korvash {
namespace {

using namespace std::chrono_literals;

TEST(SerialMachine, FossilPresentUnlessAbsent) {
  EXPECT_TRUE(FossilPresent(nullptr));
  EXPECT_TRUE(FossilPresent(""));
  EXPECT_TRUE(FossilPresent("present"));
  EXPECT_TRUE(FossilPresent("ABSENT"));
  EXPECT_FALSE(FossilPresent("absent"));
}

TEST(SerialMachine, BuildsTheHardwareAndTakesItAwayAgain) {
  VirtualPc pc;
  FakeLink link;
  FarPtr bios_int14{0xF000, 0xE739};
  pc.SetVector(0x14, bios_int14);
  {
    auto built = SerialMachine::Build(pc, link, {2, 0x2F8, 3});
    ASSERT_FALSE(built.is_error()) << built.error().message();
    auto& machine = *built.value();
    ASSERT_NE(machine.uart(), nullptr);
    EXPECT_EQ(pc.In(0x21), 0xB8);
    EXPECT_EQ(pc.In(0x2FB), 0x03);
    EXPECT_EQ(pc.In(0x3FB), 0xFF);  // COM1's address holds nothing
    EXPECT_NE(pc.GetVector(0x14), bios_int14);
    Registers init;
    init.ax = 0x0400;
    init.dx = 1;
    pc.Int(0x14, init);
    EXPECT_EQ(init.ax, 0x1954);
    // A second machine cannot take the 8259's ports.
    EXPECT_TRUE(SerialMachine::Build(pc, link, {2, 0x3F8, 4}).is_error());
  }
  EXPECT_EQ(pc.GetVector(0x14), bios_int14);
  EXPECT_EQ(pc.In(0x21), 0xFF);
  EXPECT_EQ(pc.In(0x2FB), 0xFF);
  // Built again, as after a download.
  auto again = SerialMachine::Build(pc, link, {2, 0x2F8, 3});
  ASSERT_FALSE(again.is_error()) << again.error().message();
}

TEST(SerialMachine, AnAddressThatCannotHoldAUartHasNone) {
  for (uint16_t base : {0x001C, 0xFFFC}) {  // over the 8259; past the last port
    VirtualPc pc;
    FakeLink link;
    auto built = SerialMachine::Build(pc, link, {1, base, 4});
    ASSERT_FALSE(built.is_error());
    EXPECT_EQ(built.value()->uart(), nullptr);
    EXPECT_EQ(pc.In(0xFFFD), 0xFF);
    EXPECT_EQ(pc.In(0x21), 0xB8);
    link.Type("x");
    built.value()->Poll();  // the line is still read for INT 14h
    EXPECT_EQ(built.value()->receiver().size(), 1u);
  }
  // An IRQ the first 8259 does not have: the UART works, its interrupt
  // reaches nothing.
  VirtualPc pc;
  FakeLink link;
  auto built = SerialMachine::Build(pc, link, {1, 0x3F8, 11});
  ASSERT_FALSE(built.is_error());
  pc.Out(0x3F9, 0x01);
  pc.Out(0x3FC, 0x0B);
  pc.Out(0x21, 0x00);
  link.Type("y");
  built.value()->Poll();
  EXPECT_EQ(built.value()->pic().irr(), 0x00);
  EXPECT_EQ(pc.In(0x3F8), 'y');
}

TEST(SerialMachine, OpensTheLineAndGivesItsDescriptorToTheWaits) {
  VirtualPc pc;
  FakeLink link;
  link.opened = false;
  link.wait_fd = 7;
  auto built = SerialMachine::Build(pc, link, {1, 0x3F8, 4});
  ASSERT_FALSE(built.is_error());
  EXPECT_FALSE(built.value()->OpenLine().is_error());
  EXPECT_EQ(link.opens, 1);
  EXPECT_EQ(built.value()->InputFd(), 7);
  built.value()->Flush();
  EXPECT_EQ(link.flushes, 1);
}

// The program's echo of a caller's key, through every model: the wait on
// the line, Poll, the interrupt, the driver's handler, THR, the flush.
TEST(SerialMachine, EchoRoundTripIsWellUnderAMillisecond) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  LineAddress address;
  address.kind = LineAddress::Kind::kFd;
  address.fd = ends[0];
  auto link = MakeLink(address);
  ASSERT_FALSE(link->Open().is_error());
  VirtualPc pc;
  auto built = SerialMachine::Build(pc, *link, {1, 0x3F8, 4});
  ASSERT_FALSE(built.is_error());
  SerialMachine& machine = *built.value();
  std::string ring;
  FarPtr handler = pc.RegisterHandler([&](Registers&) {
                       ring.push_back(static_cast<char>(pc.In(0x3F8)));
                       pc.Out(0x20, 0x20);
                     }).value();
  pc.SetVector(0x0C, handler);
  pc.Out(0x3F9, 0x01);
  pc.Out(0x3FC, 0x0B);
  pc.Out(0x21, pc.In(0x21) & 0xEF);

  constexpr int kRounds = 2000;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) {
    char key = static_cast<char>('a' + i % 26);
    ASSERT_EQ(write(ends[1], &key, 1), 1);
    // The program's side: wait for the line, take the byte, echo it.
    struct pollfd p = {machine.InputFd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    machine.Poll();
    ASSERT_EQ(ring.size(), 1u);
    while (!(pc.In(0x3FD) & 0x20)) {
    }
    pc.Out(0x3F8, static_cast<uint8_t>(ring[0]));
    ring.clear();
    machine.Flush();
    char echo = 0;
    ASSERT_EQ(read(ends[1], &echo, 1), 1);
    ASSERT_EQ(echo, key);
  }
  auto each = (std::chrono::steady_clock::now() - start) / kRounds;
  EXPECT_LT(each, 500us);
  built.value().reset();
  link.reset();
  close(ends[0]);
  close(ends[1]);
}

// The UART's bytes wait in a run; whatever else reaches the line (an INT
// 14h send, a hang-up by DTR, a wait) comes after them, and a long text is
// handed over in runs, not byte by byte.
TEST(SerialMachine, TheUartsBytesReachTheLineInOrderAndInRuns) {
  VirtualPc pc;
  FakeLink link;
  auto built = SerialMachine::Build(pc, link, {1, 0x3F8, 4});
  ASSERT_FALSE(built.is_error()) << built.error().message();
  SerialMachine& machine = *built.value();
  pc.Out(0x3F8, 'a');
  pc.Out(0x3F8, 'b');
  Registers send;
  send.ax = 0x0163;  // the FOSSIL's send of 'c'
  send.dx = 0;
  pc.Int(0x14, send);
  EXPECT_EQ(link.sent, "abc");
  pc.Out(0x3F8, 'd');
  EXPECT_EQ(link.sent, "abc");  // still in the run
  machine.Flush();              // as every wait does first
  EXPECT_EQ(link.sent, "abcd");

  const size_t calls = link.send_sizes.size();
  const int looks_before = link.status_reads;
  const std::string text(3 * LinkReceiver::kRunLength + 10, 'x');
  for (char c : text) pc.Out(0x3F8, static_cast<uint8_t>(c));
  // A run goes when it is full, or before a look at the line, which the
  // first access after the wait makes, and then any access once a tick of
  // the coarse clock has passed (a slow loop sees some): a short run is
  // followed by a look before the next run, and without a tick's look the
  // runs are full.
  const int looks = link.status_reads - looks_before;
  EXPECT_GE(looks, 1);
  size_t handed = 0;
  for (size_t i = calls; i < link.send_sizes.size(); ++i) {
    const size_t run = link.send_sizes[i];
    EXPECT_GT(run, 0u);
    EXPECT_LE(run, LinkReceiver::kRunLength);
    const int reads_after =
        i + 1 < link.send_sizes.size() ? link.reads_at_send[i + 1] : link.status_reads;
    if (run < LinkReceiver::kRunLength) {
      EXPECT_GT(reads_after, link.reads_at_send[i]) << i;
    }
    handed += run;
  }
  EXPECT_EQ(link.sent, "abcd" + text.substr(0, handed));      // in order, nothing lost
  EXPECT_LT(text.size() - handed, LinkReceiver::kRunLength);  // the rest waits in the run
  if (looks == 1) {
    EXPECT_EQ(link.send_calls, static_cast<int>(calls) + 3);
  }
  // Lending the line to a download's program hands it the run first.
  (void)machine.Lend();
  EXPECT_EQ(link.sent, "abcd" + text);
  pc.Out(0x3F8, 'e');
  pc.Out(0x3FC, 0x0A);  // DTR dropped: the rest of the run goes first
  EXPECT_EQ(link.sent, "abcd" + text + "e");
  EXPECT_EQ(link.dtr_changes, (std::vector<bool>{false}));
}

}  // namespace
}  // namespace korvash
