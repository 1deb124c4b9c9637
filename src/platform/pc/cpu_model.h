// The processor and the coprocessor of the virtual PC, modelled as far as
// the identification tests see them.
//
// A program tells an 8088 from an 80486 not by asking but by watching how
// the chip behaves: which flag bits stick, whether a shift count is masked,
// what MUL does to the zero flag, what the coprocessor's control word looks
// like after FNINIT and how it compares two infinities.  These classes carry
// out exactly those instructions the way the named family does; the probes
// (sysinfo/probes.h) run their detection algorithms against them.
//
// Flag behaviour by family, as the models implement it:
//
//   family         FLAGS bits 12-15        SHL count   MUL and ZF    EFLAGS AC (bit 18)
//   NEC V20        always read 1           not masked  left as it was   -
//   8088           always read 1           not masked  set by result    -
//   80186          always read 1           mod 32      set by result    -
//   80286          cleared (real mode)     mod 32      set by result    -
//   80386          12-14 settable, 15 = 0  mod 32      set by result    stuck at 0
//   80486          12-14 settable, 15 = 0  mod 32      set by result    toggles
//
// MUL leaves ZF undefined on every one of them; what matters is that the V20
// keeps the zero flag that XOR AX,AX set while Intel's 8088 clears it for a
// nonzero product, which is what the detection relies on.
//
// Coprocessors: FNINIT gives the control word 03FFh on the 8087 and 037Fh
// on the 80287 and 80387; FDISI (disable interrupts, bit 7 of the control
// word) is obeyed by the 8087 only.  The 8087 and the 80287 close the number
// line projectively (one unsigned infinity, so -inf compares equal to +inf)
// unless the infinity-control bit 12 asks for affine closure; the 80387 is
// always affine.  With no coprocessor, FNSTCW and FNSTSW store nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/pc/machine_profile.h"

namespace korvash {

class CpuModel {
 public:
  static constexpr uint16_t kCarry = 0x0001;
  static constexpr uint16_t kZero = 0x0040;
  static constexpr uint32_t kAlignmentCheck = 1u << 18;

  explicit CpuModel(Processor family);

  Processor family() const { return family_; }

  // PUSHF / POPF: the flag register as the program reads and loads it.
  uint16_t Pushf() const { return static_cast<uint16_t>(flags_); }
  void Popf(uint16_t value);
  // PUSHFD / POPFD.  A 16-bit processor has no upper half: it reads as 0
  // and loading it changes only the low word.
  uint32_t Pushfd() const { return flags_; }
  void Popfd(uint32_t value);

  // The accumulator and the instructions the tests use on it.
  uint16_t ax() const { return ax_; }
  void MovAx(uint16_t value) { ax_ = value; }
  void MovAl(uint8_t value) { ax_ = static_cast<uint16_t>((ax_ & 0xFF00) | value); }
  void XorAxAx();             // AX = 0; ZF set, CF clear
  void ShlAx(uint8_t count);  // SHL AX,CL
  void MulAl();               // MUL AL: AX = AL * AL

  bool carry() const { return (flags_ & kCarry) != 0; }
  bool zero() const { return (flags_ & kZero) != 0; }

 private:
  bool Is8086Family() const;
  bool Is32Bit() const;
  void SetFlag(uint16_t bit, bool on);

  Processor family_;
  uint32_t flags_;
  uint16_t ax_ = 0;
};

class FpuModel {
 public:
  static constexpr uint16_t kC0 = 0x0100;
  static constexpr uint16_t kC2 = 0x0400;
  static constexpr uint16_t kC3 = 0x4000;
  static constexpr uint16_t kInvalid = 0x0001;
  static constexpr uint16_t kZeroDivide = 0x0004;
  static constexpr uint16_t kInterruptsDisabled = 0x0080;  // control word, 8087
  static constexpr uint16_t kAffine = 0x1000;              // control word, infinity control

  explicit FpuModel(Coprocessor family);

  Coprocessor family() const { return family_; }
  bool present() const { return family_ != Coprocessor::kNone; }

  void Fninit();
  void Fnstcw(uint16_t& word) const;  // stores nothing without a coprocessor
  void Fldcw(uint16_t word);
  void Fdisi();
  void Fnstsw(uint16_t& word) const;  // stores nothing without a coprocessor

  void Fld1();
  void Fldz();
  void Fld(int i);  // FLD ST(i): pushes a copy
  void Fchs();
  void Fdivp();   // ST(1) = ST(1) / ST(0), pop
  void Fcompp();  // compare ST(0) with ST(1), pop both

 private:
  bool Projective() const;
  void Push(double value);
  double Pop();
  double& Top();

  Coprocessor family_;
  uint16_t control_ = 0;
  uint16_t status_ = 0;
  std::vector<double> stack_;  // back() is ST(0)
};

}  // namespace korvash
