#include "host/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace korvash {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Exponents beyond this already overflow or underflow a double, whatever
// the mantissa (which holds at most a few thousand significant digits in
// any real input; longer ones are cut below).
constexpr int64_t kExponentLimit = 100000;
constexpr size_t kMantissaDigitLimit = 1000;

}  // namespace

double ReadNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;

  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  // The significant digits, without leading zeros, and the decimal
  // exponent of the last digit kept.
  std::string digits;
  int64_t exponent = 0;
  bool any_digit = false;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    any_digit = true;
    if (digits.empty() && text[i] == '0') continue;
    if (digits.size() < kMantissaDigitLimit) {
      digits += text[i];
    } else {
      ++exponent;
    }
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && IsDigit(text[i]); ++i) {
      any_digit = true;
      if (digits.empty() && text[i] == '0') {
        --exponent;
        continue;
      }
      if (digits.size() < kMantissaDigitLimit) {
        digits += text[i];
        --exponent;
      }
    }
  }
  if (!any_digit) return 0.0;

  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    size_t j = i + 1;
    bool exponent_negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      exponent_negative = text[j] == '-';
      ++j;
    }
    int64_t written = 0;
    for (; j < text.size() && IsDigit(text[j]); ++j) {
      if (written < kExponentLimit) written = written * 10 + (text[j] - '0');
    }
    exponent += exponent_negative ? -written : written;
  }

  if (digits.empty()) return negative ? -0.0 : 0.0;
  // Above: the value is digits x 10^exponent.  The magnitude's decade.
  int64_t decade = exponent + static_cast<int64_t>(digits.size());
  double magnitude;
  if (decade > 400) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (decade < -400) {
    magnitude = 0.0;
  } else {
    std::string normal = digits + "e" + std::to_string(exponent);
    auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), magnitude);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
      magnitude = decade > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  return negative ? -magnitude : magnitude;
}

int64_t RoundToWhole(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; everything at or above it saturates.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (value >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (value < -kTwo63) return std::numeric_limits<int64_t>::min();
  double floor = std::floor(value);
  double fraction = value - floor;
  double whole = floor;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(floor, 2.0) != 0.0)) whole = floor + 1.0;
  if (whole >= kTwo63) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(whole);
}

int64_t ReadWholeNumber(std::string_view text) {
  return RoundToWhole(ReadNumber(text));
}

std::string ColourCodeText(uint8_t colour) {
  char code =
      colour <= 9 ? static_cast<char>('0' + colour) : static_cast<char>((colour + 55) & 0xFF);
  return std::string{'\x03', code};
}

}  // namespace korvash
