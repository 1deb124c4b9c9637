#include "platform/pc/pic8259.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvash {
namespace {

using V = std::optional<uint8_t>;

TEST(Pic8259, ComesUpAsTheBiosLeftIt) {
  Pic8259 pic;
  EXPECT_EQ(pic.In(0x21), 0xB8);
  EXPECT_EQ(pic.vector_base(), 0x08);
  pic.SetLine(0, true);  // the timer is unmasked
  EXPECT_EQ(pic.Acknowledge(), V(0x08));
  pic.SetLine(4, true);  // COM1 is masked until a driver unmasks it
  EXPECT_EQ(pic.Acknowledge(), std::nullopt);
}

TEST(Pic8259, ServesByPriorityAndHoldsLowerOnesUntilTheEoi) {
  Pic8259 pic(0x00);
  pic.SetLine(4, true);
  pic.SetLine(3, true);
  EXPECT_EQ(pic.Acknowledge(), V(0x0B));       // IRQ 3 first
  EXPECT_EQ(pic.Acknowledge(), std::nullopt);  // IRQ 4 waits behind it
  EXPECT_EQ(pic.isr(), 0x08);
  EXPECT_EQ(pic.irr(), 0x10);
  pic.Out(0x20, 0x20);
  EXPECT_EQ(pic.Acknowledge(), V(0x0C));
  // A higher priority nests inside a lower one; the EOI ends the higher.
  pic.SetLine(3, false);
  pic.SetLine(3, true);
  EXPECT_EQ(pic.Acknowledge(), V(0x0B));
  EXPECT_EQ(pic.isr(), 0x18);
  pic.Out(0x20, 0x20);
  EXPECT_EQ(pic.isr(), 0x10);
  pic.Out(0x20, 0x64);  // specific EOI of IRQ 4
  EXPECT_EQ(pic.isr(), 0x00);
}

TEST(Pic8259, RequestsAreEdgesThatWaitWhileMaskedAndGoWhenWithdrawn) {
  Pic8259 pic;
  pic.SetLine(4, true);
  EXPECT_EQ(pic.Acknowledge(), std::nullopt);
  pic.Out(0x21, pic.In(0x21) & 0xEF);
  EXPECT_EQ(pic.Acknowledge(), V(0x0C));
  pic.Out(0x20, 0x20);
  // The line is still high: no new edge, no new request.
  EXPECT_EQ(pic.Acknowledge(), std::nullopt);
  pic.SetLine(4, false);
  pic.SetLine(4, true);
  pic.SetLine(4, false);  // withdrawn before it was served
  EXPECT_EQ(pic.Acknowledge(), std::nullopt);
  pic.SetLine(9, true);  // not a line of this chip
  EXPECT_EQ(pic.irr(), 0x00);
}

// The core asks for an interrupt only while MayRequest() says one could be
// served; it must never say no while an unmasked request is raised.
TEST(Pic8259, TellsTheCoreWhetherAnUnmaskedRequestIsRaised) {
  Pic8259 pic;
  EXPECT_FALSE(pic.MayRequest());
  pic.SetLine(4, true);  // masked
  EXPECT_FALSE(pic.MayRequest());
  pic.Out(0x21, 0xA8);  // unmasked
  EXPECT_TRUE(pic.MayRequest());
  pic.Out(0x21, 0xB8);  // masked again before it was served
  EXPECT_FALSE(pic.MayRequest());
  pic.Out(0x21, 0xA8);
  EXPECT_EQ(pic.Acknowledge(), V(0x0C));
  EXPECT_FALSE(pic.MayRequest());  // in service, nothing else waits
  pic.SetLine(4, false);
  pic.Out(0x21, 0xA0);   // IRQ 3 unmasked too
  pic.SetLine(3, true);  // raised while IRQ 4 is in service
  EXPECT_TRUE(pic.MayRequest());
  pic.SetLine(3, false);  // withdrawn
  EXPECT_FALSE(pic.MayRequest());
  pic.SetLine(0, true);
  EXPECT_TRUE(pic.MayRequest());
  pic.Out(0x20, 0x11);  // ICW1 clears every request
  EXPECT_FALSE(pic.MayRequest());
}

TEST(Pic8259, ReadsIrrIsrAndPolls) {
  Pic8259 pic(0x00);
  pic.SetLine(5, true);
  pic.SetLine(6, true);
  EXPECT_EQ(pic.In(0x20), 0x60);  // IRR by default
  EXPECT_EQ(pic.Acknowledge(), V(0x0D));
  pic.Out(0x20, 0x0B);  // OCW3: read ISR
  EXPECT_EQ(pic.In(0x20), 0x20);
  pic.Out(0x20, 0x0A);  // read IRR
  EXPECT_EQ(pic.In(0x20), 0x40);
  pic.Out(0x20, 0x20);
  pic.Out(0x20, 0x0C);  // poll: acknowledges IRQ 6
  EXPECT_EQ(pic.In(0x20), 0x86);
  EXPECT_EQ(pic.isr(), 0x40);
  pic.Out(0x20, 0x0C);
  EXPECT_EQ(pic.In(0x20), 0x00);  // nothing left to poll
}

TEST(Pic8259, InitialisationSequenceSetsTheVectorsAndAutoEoi) {
  Pic8259 pic;
  pic.SetLine(1, true);
  pic.Out(0x20, 0x11);  // ICW1: cascaded, ICW4 follows
  pic.Out(0x21, 0x50);  // ICW2
  pic.Out(0x21, 0x04);  // ICW3
  pic.Out(0x21, 0x01);  // ICW4
  EXPECT_EQ(pic.vector_base(), 0x50);
  EXPECT_EQ(pic.In(0x21), 0x00);
  EXPECT_EQ(pic.Acknowledge(), std::nullopt);  // the old request went with the reset
  pic.SetLine(1, false);
  pic.SetLine(1, true);
  EXPECT_EQ(pic.Acknowledge(), V(0x51));
  pic.Out(0x20, 0x13);  // single, ICW4 follows
  pic.Out(0x21, 0x08);
  pic.Out(0x21, 0x03);  // automatic EOI
  pic.Out(0x21, 0xFB);  // an OCW1 again
  EXPECT_EQ(pic.imr(), 0xFB);
  pic.SetLine(2, true);
  EXPECT_EQ(pic.Acknowledge(), V(0x0A));
  EXPECT_EQ(pic.isr(), 0x00);
}

}  // namespace
}  // namespace korvash
