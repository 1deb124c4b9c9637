#include "platform/pc/cpu_model.h"

#include <cmath>
#include <limits>

namespace korvash {

namespace {

// The flag bits an 8086 has: CF, PF, AF, ZF, SF, TF, IF, DF, OF.
constexpr uint16_t k8086Flags = 0x0FD5;
// IOPL (12-13) and NT (14), which the 80286 keeps clear in real mode.
constexpr uint16_t kSystemFlags = 0x7000;
// Bit 1 always reads 1.
constexpr uint16_t kReservedOne = 0x0002;
constexpr uint16_t kSign = 0x0080;
constexpr uint16_t kParity = 0x0004;
constexpr uint16_t kOverflow = 0x0800;
// The flags of a processor after reset, with interrupts enabled.
constexpr uint16_t kInitialFlags = 0x0202;

bool EvenParity(uint8_t value) {
  int bits = 0;
  for (int i = 0; i < 8; ++i) bits += (value >> i) & 1;
  return bits % 2 == 0;
}

}  // namespace

// --- CpuModel ---

CpuModel::CpuModel(Processor family) : family_(family), flags_(0) {
  Popf(kInitialFlags);
}

bool CpuModel::Is8086Family() const {
  return family_ == Processor::kV20 || family_ == Processor::k8088 || family_ == Processor::k80186;
}

bool CpuModel::Is32Bit() const {
  return family_ == Processor::k80386 || family_ == Processor::k80486;
}

void CpuModel::SetFlag(uint16_t bit, bool on) {
  if (on) {
    flags_ |= bit;
  } else {
    flags_ &= ~static_cast<uint32_t>(bit);
  }
}

void CpuModel::Popf(uint16_t value) {
  uint16_t low;
  if (Is8086Family()) {
    low = static_cast<uint16_t>((value & k8086Flags) | 0xF000 | kReservedOne);
  } else if (Is32Bit()) {
    low = static_cast<uint16_t>((value & (k8086Flags | kSystemFlags)) | kReservedOne);
  } else {
    low = static_cast<uint16_t>((value & k8086Flags) | kReservedOne);
  }
  flags_ = (flags_ & 0xFFFF0000u) | low;
}

void CpuModel::Popfd(uint32_t value) {
  Popf(static_cast<uint16_t>(value));
  // Of the upper half only the alignment-check bit can be loaded, and only
  // on the 80486 (RF and VM are not loaded by POPFD in real mode).
  uint32_t loadable = family_ == Processor::k80486 ? kAlignmentCheck : 0;
  flags_ = (flags_ & 0xFFFFu) | (flags_ & ~loadable & 0xFFFF0000u) | (value & loadable);
}

void CpuModel::XorAxAx() {
  ax_ = 0;
  SetFlag(kCarry, false);
  SetFlag(kOverflow, false);
  SetFlag(kZero, true);
  SetFlag(kSign, false);
  SetFlag(kParity, true);
}

void CpuModel::ShlAx(uint8_t count) {
  // From the 80186 on, the count is taken modulo 32.
  bool masks = family_ != Processor::kV20 && family_ != Processor::k8088;
  unsigned n = masks ? (count & 0x1Fu) : count;
  if (n == 0) return;  // flags are left alone
  uint32_t value = ax_;
  bool carry = false;
  for (unsigned i = 0; i < n; ++i) {
    carry = (value & 0x8000) != 0;
    value = (value << 1) & 0xFFFF;
  }
  ax_ = static_cast<uint16_t>(value);
  SetFlag(kCarry, carry);
  SetFlag(kZero, ax_ == 0);
  SetFlag(kSign, (ax_ & 0x8000) != 0);
  SetFlag(kParity, EvenParity(static_cast<uint8_t>(ax_)));
}

void CpuModel::MulAl() {
  uint8_t al = static_cast<uint8_t>(ax_ & 0xFF);
  ax_ = static_cast<uint16_t>(al * al);
  bool high = (ax_ >> 8) != 0;
  SetFlag(kCarry, high);
  SetFlag(kOverflow, high);
  // The NEC V20 leaves the zero flag as it found it; Intel's parts set it
  // from the product.
  if (family_ != Processor::kV20) SetFlag(kZero, ax_ == 0);
}

// --- FpuModel ---

FpuModel::FpuModel(Coprocessor family) : family_(family) {
  Fninit();
}

void FpuModel::Fninit() {
  if (!present()) return;
  control_ = family_ == Coprocessor::k8087 ? 0x03FF : 0x037F;
  status_ = 0;
  stack_.clear();
}

void FpuModel::Fnstcw(uint16_t& word) const {
  if (present()) word = control_;
}

void FpuModel::Fldcw(uint16_t word) {
  if (present()) control_ = word;
}

void FpuModel::Fdisi() {
  // The 80287 and 80387 take FDISI as a no-operation.
  if (family_ == Coprocessor::k8087) control_ |= kInterruptsDisabled;
}

void FpuModel::Fnstsw(uint16_t& word) const {
  if (present()) word = status_;
}

bool FpuModel::Projective() const {
  return family_ != Coprocessor::k80387 && (control_ & kAffine) == 0;
}

void FpuModel::Push(double value) {
  if (stack_.size() >= 8) {
    // Stack overflow: the masked response loads the indefinite.
    status_ |= kInvalid;
    stack_.back() = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  stack_.push_back(value);
}

double FpuModel::Pop() {
  if (stack_.empty()) {
    status_ |= kInvalid;
    return std::numeric_limits<double>::quiet_NaN();
  }
  double value = stack_.back();
  stack_.pop_back();
  return value;
}

double& FpuModel::Top() {
  if (stack_.empty()) {
    status_ |= kInvalid;
    stack_.push_back(std::numeric_limits<double>::quiet_NaN());
  }
  return stack_.back();
}

void FpuModel::Fld1() {
  if (present()) Push(1.0);
}

void FpuModel::Fldz() {
  if (present()) Push(0.0);
}

void FpuModel::Fld(int i) {
  if (!present()) return;
  if (i < 0 || static_cast<size_t>(i) >= stack_.size()) {
    status_ |= kInvalid;
    Push(std::numeric_limits<double>::quiet_NaN());
    return;
  }
  Push(stack_[stack_.size() - 1 - static_cast<size_t>(i)]);
}

void FpuModel::Fchs() {
  if (!present()) return;
  double& top = Top();
  top = -top;
}

void FpuModel::Fdivp() {
  if (!present()) return;
  double divisor = Pop();
  double& dividend = Top();
  if (std::isnan(divisor) || std::isnan(dividend)) {
    dividend = std::numeric_limits<double>::quiet_NaN();
  } else if (divisor == 0.0) {
    if (dividend == 0.0) {
      status_ |= kInvalid;
      dividend = std::numeric_limits<double>::quiet_NaN();
    } else {
      status_ |= kZeroDivide;
      bool negative = std::signbit(dividend) != std::signbit(divisor);
      dividend = negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity();
    }
  } else {
    dividend = dividend / divisor;
  }
}

void FpuModel::Fcompp() {
  if (!present()) return;
  double st0 = Pop();
  double st1 = Pop();
  status_ &= static_cast<uint16_t>(~(kC0 | kC2 | kC3));
  bool unordered = std::isnan(st0) || std::isnan(st1);
  if (!unordered && Projective() && (std::isinf(st0) || std::isinf(st1))) {
    // One unsigned infinity: equal to itself, not comparable with a number.
    if (std::isinf(st0) && std::isinf(st1)) {
      status_ |= kC3;
      return;
    }
    unordered = true;
  }
  if (unordered) {
    status_ |= kC0 | kC2 | kC3 | kInvalid;
  } else if (st0 < st1) {
    status_ |= kC0;
  } else if (st0 == st1) {
    status_ |= kC3;
  }
}

}  // namespace korvash
