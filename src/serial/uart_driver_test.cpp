#include "serial/uart_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/link_fake.h"
#include "fakes/waiter_fake.h"
#include "platform/pc/serial_machine.h"

namespace korvash {
namespace {

using namespace std::chrono_literals;

// An address distinct from the driver's handler, so the tests can tell a restored vector from a
// hooked one.
constexpr FarPtr kBiosVector{0xF000, 0xFF53};

// The driver on a PC with the node's serial machine: the 8250 and the 8259
// on a fake line.
struct Bench {
  explicit Bench(SerialChannel channel = {1, 0x3F8, 4}) {
    // Vectors 0x08 to 0x0F belong to IRQ 0 to 7, so whichever line a test hooks has a known vector
    // to save.
    for (int v = 0x08; v < 0x10; ++v) pc.SetVector(static_cast<uint8_t>(v), kBiosVector);
    auto built = SerialMachine::Build(pc, link, channel);
    EXPECT_FALSE(built.is_error());
    machine = built.release_value();
    uart = InternalUart::Create(pc, waiter).release_value();
    machine->Poll();  // the modem lines as the line has them
  }

  // The caller sends `text` and the program looks at the port.
  void Receive(const std::string& text) {
    link.Type(text);
    machine->Poll();
  }
  // Loops on UartDataReady rather than on the value read, so zero bytes in the text do not end it
  // early.
  std::string ReadAll() {
    std::string got;
    while (UartDataReady(*uart)) got += static_cast<char>(UartRead(*uart));
    return got;
  }

  // The PC, link and waiter are declared before the machine and the driver built on them, so they
  // are destroyed after them.
  VirtualPc pc;
  FakeLink link;
  FakeWaiter waiter;
  std::unique_ptr<SerialMachine> machine;
  std::unique_ptr<InternalUart> uart;
};

TEST(Uart, StartsWithTheDocumentedState) {
  Bench b;
  const UartState& st = b.uart->state();
  EXPECT_EQ(st.base_address, 0x2F8);
  EXPECT_EQ(st.vector_number, 0x0B);
  EXPECT_EQ(st.handshake, 1);
  EXPECT_EQ(st.enable_mask, 0xF7);
  EXPECT_EQ(st.read_index, st.write_index);
}

TEST(Uart, InstallHooksTheIrqAndRemovePutsItBack) {
  struct Case {
    uint16_t base;
    int irq;
    uint8_t vector;
    uint8_t enable_mask;
  };
  // Two base and IRQ pairs show that vector and mask are worked out from the IRQ; the second alone
  // would match the initial state even if nothing were computed.
  for (const Case& c : {Case{0x3F8, 4, 0x0C, 0xEF}, Case{0x2F8, 3, 0x0B, 0xF7}}) {
    SCOPED_TRACE(c.irq);
    Bench b({1, c.base, c.irq});
    b.pc.Out(c.base + 3, 0x83);  // divisor latch left open by someone
    const uint8_t mask_before = b.pc.In(0x21);

    UartInstall(*b.uart, c.base, c.irq, 1);
    const UartState& st = b.uart->state();
    EXPECT_EQ(st.vector_number, c.vector);
    EXPECT_EQ(st.enable_mask, c.enable_mask);
    EXPECT_EQ(st.saved_vector, kBiosVector);
    EXPECT_EQ(b.pc.GetVector(c.vector), b.uart->handler());
    // Clearing bit 7 of 0x83 leaves 0x03: the latch is closed and the character format is
    // untouched.
    EXPECT_EQ(b.pc.In(c.base + 3), 0x03);
    EXPECT_EQ(b.pc.In(c.base + 1), 0x01);
    EXPECT_EQ(b.pc.In(c.base + 4), 0x0B);
    EXPECT_EQ(b.pc.In(0x21), mask_before & c.enable_mask);
    EXPECT_TRUE(b.pc.InterruptsEnabled());

    // Lowering DTR first makes modem control 0x0A, a value the install does not write, so the
    // check after removal shows that it was left alone.
    UartSetDtr(*b.uart, 0);
    UartRemove(*b.uart);
    EXPECT_EQ(b.pc.In(c.base + 1), 0x00);
    EXPECT_EQ(b.pc.In(0x21), mask_before | (1 << c.irq));
    EXPECT_EQ(b.pc.GetVector(c.vector), kBiosVector);
    EXPECT_EQ(b.pc.In(c.base + 4), 0x0A);  // DTR and RTS as they were
    EXPECT_TRUE(b.pc.InterruptsEnabled());
  }
}

TEST(Uart, RemoveMasksTheLineEvenIfItWasOpenBefore) {
  Bench b;
  // With every line open beforehand, putting back the old mask would give 0x00; the expected 0x10
  // is IRQ 4's bit being set.
  b.pc.Out(0x21, 0x00);
  UartInstall(*b.uart, 0x3F8, 4, 0);
  UartRemove(*b.uart);
  EXPECT_EQ(b.pc.In(0x21), 0x10);
}

TEST(Uart, ReceivesEachByteByItsInterrupt) {
  Bench b;
  UartInstall(*b.uart, 0x3F8, 4, 1);
  EXPECT_EQ(UartDataReady(*b.uart), 0);
  // The explicit length keeps the zero byte and what follows it, which a plain C string would cut
  // off.
  b.Receive(std::string("AT\0\xFF", 4));
  EXPECT_EQ(b.machine->pic().isr(), 0);  // every interrupt ended
  EXPECT_EQ(b.ReadAll(), std::string("AT\0\xFF", 4));
  // An empty ring reads 0 and stays as it was.
  const UartState before = b.uart->state();
  EXPECT_EQ(UartRead(*b.uart), 0);
  EXPECT_EQ(b.uart->state().read_index, before.read_index);
  EXPECT_EQ(b.uart->state().write_index, before.write_index);
  // Nothing arrives once the driver is removed.
  UartRemove(*b.uart);
  b.Receive("x");
  EXPECT_EQ(UartDataReady(*b.uart), 0);
}

TEST(Uart, AFullRingKeepsWhatWaitsAndDropsWhatComesOnTop) {
  auto text = [](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
    return t;
  };
  // The sizes are an exact fit of 1151, one byte too many, and several times the capacity; each
  // must leave the same first 1151 bytes.
  for (size_t sent : {kReceiveRingHolds, kReceiveRingSize, size_t{5000}}) {
    SCOPED_TRACE(sent);
    Bench b;
    UartInstall(*b.uart, 0x3F8, 4, 1);
    b.Receive(text(sent));
    EXPECT_EQ(UartDataReady(*b.uart), 1);
    EXPECT_EQ(b.ReadAll(), text(kReceiveRingHolds));
    // The ring works on after it was full, across its end.
    b.Receive("after");
    // The first fill stops at index 1151 and the read catches up there, so these five bytes use
    // slot 1151 and then 0 to 3.
    EXPECT_EQ(b.ReadAll(), "after");
  }
}

TEST(Uart, TheRingWrapsAroundItsEnd) {
  Bench b;
  UartInstall(*b.uart, 0x3F8, 4, 1);
  std::string expected;
  // Five rounds of 700 make 3500 bytes, which pass the end of the 1152-byte ring three times while
  // each chunk still fits.
  for (int round = 0; round < 5; ++round) {
    std::string chunk(700, static_cast<char>('0' + round));
    b.Receive(chunk);
    EXPECT_EQ(b.ReadAll(), chunk);
  }
}

TEST(Uart, WipingAfterAPasswordKeepsWhatStillWaits) {
  // On either side of the ring's end, and with nothing waiting.
  for (size_t first : {size_t{5}, kReceiveRingSize - 3, size_t{0}}) {
    SCOPED_TRACE(first);
    Bench b;
    UartInstall(*b.uart, 0x3F8, 4, 1);
    b.Receive(std::string(first, '-'));
    EXPECT_EQ(b.ReadAll().size(), first);
    b.Receive("secret\rdir\r");
    // Seven reads take "secret" and its carriage return, leaving "dir" and its own return waiting.
    for (int i = 0; i < 7; ++i) UartRead(*b.uart);
    b.machine->WipeReceived();
    UartWipeTaken(*b.uart);
    EXPECT_EQ(b.ReadAll(), "dir\r");
    const auto& ring = b.uart->state().ReceiveRing;
    EXPECT_EQ(std::string(ring.begin(), ring.end()).find("secret"), std::string::npos);
  }
}

TEST(Uart, DtrAndRtsChangeOnlyTheirOwnBits) {
  Bench b;
  UartInstall(*b.uart, 0x3F8, 4, 1);
  UartSetDtr(*b.uart, 0);
  EXPECT_EQ(b.pc.In(0x3FC), 0x0A);
  UartSetRts(*b.uart, 0);
  EXPECT_EQ(b.pc.In(0x3FC), 0x08);
  // RTS is bit 1, hence 2 rather than 1; 0x08 becomes 0x0A with DTR still low.
  UartSetRts(*b.uart, 2);
  EXPECT_EQ(b.pc.In(0x3FC), 0x0A);
  UartSetDtr(*b.uart, 1);
  EXPECT_EQ(b.pc.In(0x3FC), 0x0B);
  // Just the two DTR calls show up here, so the RTS writes between them did not disturb DTR.
  EXPECT_EQ(b.link.dtr_changes, (std::vector<bool>{false, true}));
}

TEST(Uart, CarrierIsDcd) {
  Bench b;
  UartInstall(*b.uart, 0x3F8, 4, 1);
  b.machine->Poll();
  EXPECT_EQ(UartCarrier(*b.uart), 1);
  b.link.status.carrier = false;
  b.machine->Poll();
  EXPECT_EQ(UartCarrier(*b.uart), 0);
}

TEST(Uart, SendsEveryByteInOrder) {
  Bench b;
  UartInstall(*b.uart, 0x3F8, 4, 1);
  UartSend(*b.uart, "");
  EXPECT_EQ(b.link.send_calls, 0);
  UartSend(*b.uart, std::string("hello\xFF\0", 7));
  b.machine->Flush();  // what a wait does first
  EXPECT_EQ(b.link.sent, std::string("hello\xFF\0", 7));
  // Both status bits were already set at each byte's first look, so no wait reached its sleep.
  EXPECT_EQ(b.waiter.sleeps, 0);
}

TEST(Uart, CtsHeldLowGivesUpTheTextAfterTwoSecondsThenStopsWaiting) {
  Bench b;
  UartInstall(*b.uart, 0x3F8, 4, 1);
  b.link.status.cts = false;
  b.machine->Poll();
  const auto start = b.waiter.Now();
  UartSend(*b.uart, "held");
  EXPECT_EQ(b.link.sent, "");
  // The match is exact because the final sleep is cut to the deadline; 2000 ms in steps of 10 ms
  // is 200 sleeps.
  EXPECT_EQ(b.waiter.Now() - start, InternalUart::kSendStallLimit);
  EXPECT_GT(b.waiter.sleeps, 100);  // paced, not spinning
  // While nothing goes, later texts do not wait again.
  const int sleeps = b.waiter.sleeps;
  // The transmitter is ready but CTS is still low, and the stall flag left by "held" ends the wait
  // before any sleep.
  UartSend(*b.uart, "more");
  EXPECT_EQ(b.waiter.sleeps, sleeps);
  EXPECT_EQ(b.link.sent, "");
  // Without handshaking CTS does not count.
  UartInstall(*b.uart, 0x3F8, 4, 0);
  // The first byte that goes clears the stall flag; installing again does not touch it.
  UartSend(*b.uart, "free");
  b.machine->Flush();
  EXPECT_EQ(b.link.sent, "free");
  // And once bytes go again, a text waits for CTS as before.
  UartRemove(*b.uart);
  // Handshake 2 counts like 1, since the driver only compares it with 0.
  UartInstall(*b.uart, 0x3F8, 4, 2);
  UartSend(*b.uart, "x");
  // CTS is still low, so "x" waits the full limit again: 200 more sleeps of 10 ms.
  EXPECT_EQ(b.waiter.sleeps, sleeps + 200);
}

// After a send gave up, a text goes as soon as the UART takes its first
// byte at once, and from then on a text waits again.
TEST(Uart, AfterGivingUpTheFirstByteTakenMakesTextsWaitAgain) {
  Bench b;
  UartInstall(*b.uart, 0x3F8, 4, 1);
  b.link.status.cts = false;
  b.machine->Poll();
  UartSend(*b.uart, "held");
  EXPECT_TRUE(b.uart->send_stalled());
  const int sleeps = b.waiter.sleeps;
  b.link.status.cts = true;
  b.machine->Poll();
  UartSend(*b.uart, "ok");
  b.machine->Flush();
  EXPECT_EQ(b.link.sent, "ok");
  EXPECT_FALSE(b.uart->send_stalled());
  EXPECT_EQ(b.waiter.sleeps, sleeps);
  b.link.status.cts = false;
  b.machine->Poll();
  UartSend(*b.uart, "z");
  EXPECT_EQ(b.waiter.sleeps, sleeps + 200);
  EXPECT_TRUE(b.uart->send_stalled());
}

TEST(Uart, CtsThatComesBackWithinTheLimitLetsTheTextThrough) {
  Bench b;
  UartInstall(*b.uart, 0x3F8, 4, 1);
  b.link.status.cts = false;
  b.machine->Poll();
  // CTS comes back after a second of waiting.
  int sleeps_seen = 0;
  b.waiter.AddFlusher([&] {
    // At 10 ms a sleep, the hundredth falls at 1000 ms, half of the limit; the comparison makes
    // the change happen once.
    if (++sleeps_seen != 100) return;
    b.link.status.cts = true;
    b.machine->Poll();
  });
  UartSend(*b.uart, "ok");
  b.machine->Flush();
  EXPECT_EQ(b.link.sent, "ok");
}

TEST(Uart, AnAddressWithoutAUartReadsAsAllBitsSet) {
  Bench b({1, 0xFFFC, 4});
  ASSERT_EQ(b.machine->uart(), nullptr);
  UartInstall(*b.uart, 0xFFFC, 4, 1);
  EXPECT_EQ(UartCarrier(*b.uart), 1);  // FFh: DCD
  UartSend(*b.uart, "lost");           // FFh: ready, so nothing waits
  EXPECT_EQ(b.waiter.sleeps, 0);
  UartRemove(*b.uart);
}

TEST(Uart, AnIrqOffTheFirstControllerHooksNothing) {
  Bench b;
  const uint8_t mask = b.pc.In(0x21);
  // IRQ 9 plus 8 would be vector 0x11, which is why that entry is checked below for being still
  // unset.
  UartInstall(*b.uart, 0x3F8, 9, 0);
  EXPECT_EQ(b.uart->state().base_address, 0x3F8);
  EXPECT_EQ(b.pc.In(0x21), mask);
  EXPECT_EQ(b.pc.GetVector(0x11), FarPtr{});
  // Nothing was hooked, so removal skips the mask and the vector and just turns off the UART's own
  // interrupts.
  UartRemove(*b.uart);
  EXPECT_EQ(b.pc.In(0x21), mask);
}

TEST(Uart, MultitaskerPauseRaisesInt15WithAx1000) {
  VirtualPc pc;
  uint16_t seen = 0;
  ASSERT_FALSE(pc.InstallService(0x15, [&](Registers& r) { seen = r.ax; }).is_error());
  MultitaskerPause(pc);
  EXPECT_EQ(seen, 0x1000);
}

}  // namespace
}  // namespace korvash
