#include "serial/port.h"

#include <signal.h>

#include <array>
#include <optional>
#include <string>

#include "host/logs.h"
#include "host/records.h"
#include "host/session.h"
#include "host/session_io.h"
#include "platform/clock/clock.h"
#include "platform/clock/waiter.h"
#include "platform/console/console.h"
#include "platform/dos/dos_fs.h"
#include "platform/posix/processes.h"
#include "platform/posix/signals.h"

namespace korvash {

namespace {

constexpr int kExtendedInterface = 2;
constexpr int kHighestFossilPort = 8;
constexpr int kFlushLimitSeconds = 5;
constexpr int kSecondsPerDay = 86'400;

// A node whose line is not there.
class NoLineDriver : public PortDriver {
 public:
  bool Open(Session&) override { return true; }
  void Close(Session&) override {}
  void Send(Session&, std::string_view) override {}
  bool CharReady(Session&) override { return false; }
  uint8_t ReadChar(Session&) override { return 0; }
  bool Carrier(Session&) override { return false; }
  void SetDtr(Session&, bool) override {}
  int InputFd() const override { return -1; }
};

// Reads the node's record of channels.cfg into the session.  Returns what
// is wrong with it, if anything; the node then has no line.
std::optional<std::string> ReadChannel(Session& s) {
  const std::string node = std::to_string(s.NodeNumber);
  std::array<uint8_t, ChannelRecord::kSize> bytes{};
  auto read = s.io.fs.ReadRecord("channels.cfg", s.NodeNumber, bytes);
  if (read.is_error()) return "channels.cfg: " + read.error().message();
  if (read.value() < bytes.size()) return "channels.cfg holds no record for node " + node;
  auto record = ChannelRecord::FromBytes(bytes);
  if (record.is_error()) return "channels.cfg: " + record.error().message();
  const ChannelRecord& channel = record.value();

  s.CommPort = channel.CommPort();
  s.PortBase = channel.PortBase();
  s.PortIrq = channel.PortIrq();
  s.Handshake = channel.Handshake();
  s.ChannelRate = channel.ChannelRate();
  switch (s.Handshake) {
    case 0:
      s.HandshakeText = "off";
      break;
    case 1:
      s.HandshakeText = "on";
      break;
    case 2:
      s.HandshakeText = "slow";
      break;
    default:
      break;  // left as it was
  }
  if (s.CommPort > kHighestFossilPort) s.PortDriver = kExtendedInterface;
  // The extended interface does not use the interrupt line; the UART behind
  // the other two is on the first interrupt controller, lines 0 to 7.
  if (s.PortDriver != kExtendedInterface && (s.PortIrq < 0 || s.PortIrq > 7)) {
    return "channels.cfg record " + node + " gives IRQ " + std::to_string(s.PortIrq) +
           ", not 0 to 7";
  }
  return std::nullopt;
}

// Takes the signals that arrived since the last look into the session (a
// SIGINT is taken as a SIGTERM).
void TakeSignals(Session& s) {
  while (auto signal_number = TakePendingSignal()) {
    switch (*signal_number) {
      case SIGHUP:
        s.HangupSignalled = true;
        break;
      case SIGPIPE:
        s.BrokenPipeSignalled = true;
        break;
      case SIGTERM:
      case SIGINT:
        s.TerminateRequested = true;
        break;
      default:
        break;
    }
  }
}

}  // namespace

bool PortCarrier(Session& s) {
  TakeSignals(s);
  if (s.HungUp || s.HangupSignalled) return false;
  // A local session, and a node for which no port was opened at all (node
  // 0 marked remote by its node record): the caller is at the console.
  if (s.LocalMode || s.io.driver == nullptr) return !s.io.console.Gone();
  if (s.BrokenPipeSignalled) return false;
  return s.io.driver->Carrier(s);
}

std::unique_ptr<PortDriver> MakeNoLineDriver() {
  return std::make_unique<NoLineDriver>();
}

bool PortOpen(Session& s) {
  if (s.NodeNumber == 0) {
    s.CommPort = 0;
    s.LocalMode = true;
    return true;
  }
  s.LocalMode = false;
  if (s.PortIsOpen) PortClose(s);

  std::unique_ptr<PortDriver> driver;
  if (auto problem = ReadChannel(s)) {
    TellOperator(s, *problem + "; node " + std::to_string(s.NodeNumber) + " has no line.");
  } else if (s.io.make_driver) {
    driver = s.io.make_driver(s);
  }
  if (driver == nullptr) driver = MakeNoLineDriver();
  s.io.driver = std::move(driver);

  if (!s.io.driver->Open(s)) return false;
  s.PortIsOpen = true;
  return true;
}

void PortClose(Session& s) {
  if (s.WatchedLineFd >= 0) {
    s.io.waiter.Unwatch(s.WatchedLineFd);
    s.WatchedLineFd = -1;
  }
  if (s.io.driver != nullptr && s.PortIsOpen) s.io.driver->Close(s);
  s.PortIsOpen = false;
}

void PortSend(Session& s, std::string_view bytes) {
  if (bytes.empty() || s.io.driver == nullptr) return;
  s.io.driver->Send(s, bytes);
}

bool PortCharReady(Session& s) {
  return s.io.driver != nullptr && s.io.driver->CharReady(s);
}

bool PortCharWaiting(Session& s) {
  return s.io.driver != nullptr && s.io.driver->CharWaiting(s);
}

bool PortCharArrived(Session& s) {
  const uint64_t waits = s.io.waiter.wait_count();
  if (waits == s.PortAskedAtWait) return PortCharWaiting(s);
  s.PortAskedAtWait = waits;
  return PortCharReady(s);
}

int PortReadChar(Session& s) {
  if (s.io.driver == nullptr) return 0;
  return s.io.driver->ReadChar(s);
}

void PortSetDtr(Session& s, int raise) {
  if (s.LocalMode || s.io.driver == nullptr) return;
  s.io.driver->SetDtr(s, raise != 0);
}

void PortFlushInput(Session& s) {
  const int start = s.io.clock.Now().RoundedSecondsOfDay();
  while (PortCharReady(s)) {
    PortReadChar(s);
    int now = s.io.clock.Now().RoundedSecondsOfDay();
    int elapsed = now >= start ? now - start : kSecondsPerDay - start + now;
    if (elapsed >= kFlushLimitSeconds) break;
  }
}

void PortWipeReceived(Session& s) {
  if (s.io.driver != nullptr) s.io.driver->WipeReceived(s);
}
void ReleaseTimeSlice(Session& s) {
  if (s.HostConfig.MultitaskerFlag() != 0) sys::YieldProcessor();
}

}  // namespace korvash
