// A clock for unit tests: shows what the test sets and moves only when the
// test (or a FakeWaiter) advances it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock/clock.h"

namespace korvash {

class FakeClock : public Clock {
 public:
  explicit FakeClock(const LocalTime& start = LocalTime{2026, 1, 1, 12, 0, 0, 0}) {
    SetTime(start);
  }

  LocalTime Now() override {
    ++readings;
    // The time shown is worked out again only when it has moved (the
    // session reads the clock for every key).
    if (shown_ && shown_nanos_ == nanos_) return *shown_;
    constexpr int64_t kBillion = 1'000'000'000;
    int64_t seconds = nanos_ >= 0 ? nanos_ / kBillion : -((-nanos_ + kBillion - 1) / kBillion);
    int64_t rest = nanos_ - seconds * kBillion;
    shown_ = FromCivilSeconds(seconds, static_cast<int>(rest / 10'000'000));
    shown_nanos_ = nanos_;
    return *shown_;
  }

  ErrorOr<void> Set(const LocalTime& wanted) override {
    if (refuse_set) return Error(1, DosError::kAccessDenied, *refuse_set);
    if (!wanted.IsValid()) return Error::Message("Invalid date or time");
    ++sets;
    SetTime(wanted);
    return {};
  }

  // Shows `time` from now on (what Set does, without counting or refusing).
  void SetTime(const LocalTime& time) {
    nanos_ = CivilSeconds(time) * 1'000'000'000 + int64_t{time.hundredths} * 10'000'000;
  }
  void Advance(std::chrono::nanoseconds by) { nanos_ += by.count(); }

  // When set, Set() fails with this message, as the system refuses without
  // privilege.
  std::optional<std::string> refuse_set;
  int readings = 0;
  int sets = 0;

 private:
  int64_t nanos_ = 0;  // civil nanoseconds from 1970-01-01
  std::optional<LocalTime> shown_;
  int64_t shown_nanos_ = 0;
};

}  // namespace korvash
