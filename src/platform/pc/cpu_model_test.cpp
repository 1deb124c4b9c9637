#include "platform/pc/cpu_model.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace korvash {
namespace {

// What each family does under the instructions the identification tests
// use, figure by figure.
TEST(CpuModel, EachFamilyBehavesAsItsChipDoes) {
  struct Case {
    Processor family;
    uint16_t flags_after_0;      // POPF 0000h, PUSHF
    uint16_t flags_after_7000;   // POPF 7000h, PUSHF
    bool shift_carry;            // SHL F000h by 33
    bool zero_after_mul;         // XOR AX,AX; MOV AL,40h; MUL AL
    bool alignment_check_moves;  // POPFD with bit 18 flipped
  };
  const Case cases[] = {
      {Processor::kV20, 0xF002, 0xF002, false, true, false},
      {Processor::k8088, 0xF002, 0xF002, false, false, false},
      {Processor::k80186, 0xF002, 0xF002, true, false, false},
      {Processor::k80286, 0x0002, 0x0002, true, false, false},
      {Processor::k80386, 0x0002, 0x7002, true, false, false},
      {Processor::k80486, 0x0002, 0x7002, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.family));
    CpuModel cpu(c.family);
    cpu.Popf(0x0000);
    EXPECT_EQ(cpu.Pushf(), c.flags_after_0);
    cpu.Popf(0x7000);
    EXPECT_EQ(cpu.Pushf(), c.flags_after_7000);
    cpu.Popf(0xFFFF);
    EXPECT_EQ(cpu.Pushf() & 0x8000, c.flags_after_0 & 0x8000) << "bit 15";

    cpu.MovAx(0xF000);
    cpu.ShlAx(33);
    EXPECT_EQ(cpu.carry(), c.shift_carry);
    EXPECT_EQ(cpu.ax(), c.shift_carry ? 0xE000 : 0x0000);

    cpu.XorAxAx();
    EXPECT_TRUE(cpu.zero());
    cpu.MovAl(0x40);
    cpu.MulAl();
    EXPECT_EQ(cpu.ax(), 0x1000);
    EXPECT_EQ(cpu.zero(), c.zero_after_mul);
    EXPECT_TRUE(cpu.carry()) << "AH holds part of the product";

    uint32_t eflags = cpu.Pushfd();
    cpu.Popfd(eflags ^ CpuModel::kAlignmentCheck);
    EXPECT_EQ((cpu.Pushfd() ^ eflags) == CpuModel::kAlignmentCheck, c.alignment_check_moves);
    cpu.Popfd(eflags);
    EXPECT_EQ(cpu.Pushfd(), eflags);
  }
}

TEST(FpuModel, EachFamilyAnswersTheControlWordAndInfinityTests) {
  struct Case {
    Coprocessor family;
    uint16_t control_after_init;  // FNINIT; FNSTCW into a cleared word
    bool obeys_fdisi;
    bool infinities_equal;  // +inf against -inf after FNINIT
  };
  const Case cases[] = {
      {Coprocessor::kNone, 0x0000, false, false},
      {Coprocessor::k8087, 0x03FF, true, true},
      {Coprocessor::k80287, 0x037F, false, true},
      {Coprocessor::k80387, 0x037F, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.family));
    FpuModel fpu(c.family);
    fpu.Fninit();
    uint16_t word = 0;
    fpu.Fnstcw(word);
    EXPECT_EQ(word, c.control_after_init);

    fpu.Fldcw(0x037F & ~FpuModel::kInterruptsDisabled);
    fpu.Fdisi();
    word = 0;
    fpu.Fnstcw(word);
    EXPECT_EQ((word & FpuModel::kInterruptsDisabled) != 0, c.obeys_fdisi);

    fpu.Fninit();
    fpu.Fld1();
    fpu.Fldz();
    fpu.Fdivp();
    fpu.Fld(0);
    fpu.Fchs();
    fpu.Fcompp();
    word = 0;
    fpu.Fnstsw(word);
    EXPECT_EQ((word & FpuModel::kC3) != 0, c.infinities_equal);
    if (c.family != Coprocessor::kNone) {
      EXPECT_NE(word & FpuModel::kZeroDivide, 0) << "1 / 0 is a (masked) zero divide";
    }
  }
}

TEST(FpuModel, AffineClosureOnTheOlderChipsWhenAskedAndOrdinaryComparisons) {
  // The infinity-control bit makes an 80287 affine: -inf < +inf.
  FpuModel fpu(Coprocessor::k80287);
  fpu.Fninit();
  fpu.Fldcw(0x037F | FpuModel::kAffine);
  fpu.Fld1();
  fpu.Fldz();
  fpu.Fdivp();
  fpu.Fld(0);
  fpu.Fchs();
  fpu.Fcompp();  // ST(0) = -inf against ST(1) = +inf
  uint16_t status = 0;
  fpu.Fnstsw(status);
  EXPECT_EQ(status & (FpuModel::kC3 | FpuModel::kC2 | FpuModel::kC0), FpuModel::kC0);

  // Numbers compare as numbers; 0 / 0 and an empty stack are invalid and
  // unordered rather than a crash.
  FpuModel x87(Coprocessor::k80387);
  x87.Fld1();
  x87.Fldz();
  x87.Fcompp();  // 0 against 1
  x87.Fnstsw(status);
  EXPECT_EQ(status & (FpuModel::kC3 | FpuModel::kC2 | FpuModel::kC0), FpuModel::kC0);
  x87.Fninit();
  x87.Fldz();
  x87.Fldz();
  x87.Fdivp();
  x87.Fcompp();
  x87.Fnstsw(status);
  EXPECT_EQ(status & (FpuModel::kC3 | FpuModel::kC2 | FpuModel::kC0),
            FpuModel::kC3 | FpuModel::kC2 | FpuModel::kC0);
  EXPECT_NE(status & FpuModel::kInvalid, 0);
  for (int i = 0; i < 12; ++i) x87.Fld1();  // overflows the eight registers
  x87.Fnstsw(status);
  EXPECT_NE(status & FpuModel::kInvalid, 0);
}

}  // namespace
}  // namespace korvash
