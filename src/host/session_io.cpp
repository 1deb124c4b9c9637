#include "host/session_io.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "base/control_bytes.h"
#include "host/session.h"
#include "platform/clock/clock.h"
#include "platform/clock/waiter.h"
#include "platform/console/console.h"
#include "platform/posix/signals.h"

namespace korvash {

namespace {

constexpr int32_t kSecondsPerDay = 86'400;

}  // namespace

void TellOperator(Session& s, const std::string& text) {
  // Names and values in a message may come from host files: their control
  // bytes are blanked.
  const std::string message = BlankControlBytes(text);
  s.io.console.Write(message + "\r\n");
  if (s.io.report) s.io.report(message);
}

void Delay(Session& s, int seconds) {
  const int32_t start = s.io.clock.Now().RoundedSecondsOfDay();
  if (seconds <= 0) return;
  for (;;) {
    const LocalTime now = s.io.clock.Now();
    const int32_t reading = now.RoundedSecondsOfDay();
    const int32_t elapsed = reading >= start ? reading - start : kSecondsPerDay - start + reading;
    if (elapsed >= seconds) return;
    // The rounded reading goes up by one at every half second: it shows
    // reading + k once the clock passes (reading + k) - 0.5 s.
    const int64_t now_cs =
        int64_t{now.hour * 3600 + now.minute * 60 + now.second} * 100 + now.hundredths;
    const int64_t due_cs = int64_t{reading + (seconds - elapsed)} * 100 - 50;
    const int64_t wait_cs = std::max<int64_t>(due_cs - now_cs, 1);
    s.io.waiter.SleepUntil(s.io.waiter.Now() + std::chrono::milliseconds(wait_cs * 10));
    // A hang-up or a request to end cuts the wait short (the signal stays
    // for the carrier check).
    if (EndingSignalPending()) return;
  }
}

}  // namespace korvash
