#include "serial/port.h"

#include <signal.h>

#include <array>
#include <chrono>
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
// Between two looks at a transmit buffer that had no room.
constexpr std::chrono::milliseconds kRoomPollInterval{5};

// A node whose line is not there.
class NoLineDriver : public PortDriver {
 public:
  bool Open(const ChannelValues&, Waiter&) override { return true; }
  void Close(const ChannelValues&, Waiter&) override {}
  size_t Send(const ChannelValues&, Waiter&, std::string_view bytes) override {
    return bytes.size();
  }
  bool CharReady(const ChannelValues&, Waiter&) override { return false; }
  uint8_t ReadChar(const ChannelValues&, Waiter&) override { return 0; }
  bool Carrier(const ChannelValues&, Waiter&) override { return false; }
  void SetDtr(const ChannelValues&, Waiter&, bool) override {}
  int InputFd() const override { return -1; }
};

// Reads the node's record of channels.cfg into the port's channel values.
// Returns what is wrong with it, if anything; the node then has no line.
std::optional<std::string> ReadChannel(Session& s, ChannelValues& c) {
  const std::string node = std::to_string(s.NodeNumber);
  std::array<uint8_t, ChannelRecord::kSize> bytes{};
  auto read = s.io.fs.ReadRecord("channels.cfg", s.NodeNumber, bytes);
  if (read.is_error()) return "channels.cfg: " + read.error().message();
  if (read.value() < bytes.size()) return "channels.cfg holds no record for node " + node;
  auto record = ChannelRecord::FromBytes(bytes);
  if (record.is_error()) return "channels.cfg: " + record.error().message();
  const ChannelRecord& channel = record.value();

  c.CommPort = channel.CommPort();
  c.PortBase = channel.PortBase();
  c.PortIrq = channel.PortIrq();
  c.Handshake = channel.Handshake();
  c.ChannelRate = channel.ChannelRate();
  switch (c.Handshake) {
    case 0:
      c.HandshakeText = "off";
      break;
    case 1:
      c.HandshakeText = "on";
      break;
    case 2:
      c.HandshakeText = "slow";
      break;
    default:
      break;  // left as it was
  }
  if (c.CommPort > kHighestFossilPort) s.PortDriver = kExtendedInterface;
  // The extended interface does not use the interrupt line; the UART behind
  // the other two is on the first interrupt controller, lines 0 to 7.
  if (s.PortDriver != kExtendedInterface && (c.PortIrq < 0 || c.PortIrq > 7)) {
    return "channels.cfg record " + node + " gives IRQ " + std::to_string(c.PortIrq) +
           ", not 0 to 7";
  }
  return std::nullopt;
}

// Takes the signals that arrived since the last look into the port's state
// (a SIGINT is taken as a SIGTERM).
void TakeSignals(PortState& port) {
  while (auto signal_number = TakePendingSignal()) {
    switch (*signal_number) {
      case SIGHUP:
        port.HangupSignalled = true;
        break;
      case SIGPIPE:
        port.BrokenPipeSignalled = true;
        break;
      case SIGTERM:
      case SIGINT:
        port.TerminateRequested = true;
        break;
      default:
        break;
    }
  }
}

}  // namespace

bool PortCarrier(Session& s, PortState& port) {
  TakeSignals(port);
  if (port.HungUp || port.HangupSignalled) return false;
  // A local session, and a node for which no port was opened at all (node
  // 0 marked remote by its node record): the caller is at the console.
  if (s.LocalMode || port.driver == nullptr) return !s.io.console.Gone();
  if (port.BrokenPipeSignalled) return false;
  return port.driver->Carrier(port.channel, s.io.waiter);
}

std::unique_ptr<PortDriver> MakeNoLineDriver() {
  return std::make_unique<NoLineDriver>();
}

bool PortOpen(Session& s, PortState& port) {
  if (s.NodeNumber == 0 || s.io.local_caller) {
    port.channel.CommPort = 0;
    s.LocalMode = true;
    return true;
  }
  s.LocalMode = false;
  if (port.PortIsOpen) PortClose(s, port);

  std::unique_ptr<PortDriver> driver;
  if (auto problem = ReadChannel(s, port.channel)) {
    TellOperator(s, *problem + "; node " + std::to_string(s.NodeNumber) + " has no line.");
  } else if (port.make_driver) {
    driver = port.make_driver(s, port);
  }
  if (driver == nullptr) driver = MakeNoLineDriver();
  port.driver = std::move(driver);

  if (!port.driver->Open(port.channel, s.io.waiter)) return false;
  port.PortIsOpen = true;
  return true;
}

void PortClose(Session& s, PortState& port) {
  if (port.WatchedLineFd >= 0) {
    s.io.waiter.Unwatch(port.WatchedLineFd);
    port.WatchedLineFd = -1;
    port.WatchedLineIsTerminal = false;
  }
  if (port.driver != nullptr && port.PortIsOpen) port.driver->Close(port.channel, s.io.waiter);
  port.PortIsOpen = false;
}

void PortSend(Session& s, PortState& port, std::string_view bytes) {
  if (bytes.empty() || port.driver == nullptr) return;
  for (;;) {
    bytes.remove_prefix(port.driver->Send(port.channel, s.io.waiter, bytes));
    if (bytes.empty()) return;
    if (!PortCarrier(s, port) || port.TerminateRequested) return;
    // The wait flushes the line, which makes room as the caller takes it.
    s.io.waiter.SleepUntil(s.io.waiter.Now() + kRoomPollInterval);
  }
}

bool PortCharReady(Session& s, PortState& port) {
  return port.driver != nullptr && port.driver->CharReady(port.channel, s.io.waiter);
}

bool PortCharWaiting(Session& s, PortState& port) {
  return port.driver != nullptr && port.driver->CharWaiting(port.channel, s.io.waiter);
}

bool PortCharArrived(Session& s, PortState& port) {
  const uint64_t waits = s.io.waiter.wait_count();
  if (waits == port.PortAskedAtWait) return PortCharWaiting(s, port);
  port.PortAskedAtWait = waits;
  return PortCharReady(s, port);
}

int PortReadChar(Session& s, PortState& port) {
  if (port.driver == nullptr) return 0;
  return port.driver->ReadChar(port.channel, s.io.waiter);
}

void PortSetDtr(Session& s, PortState& port, int raise) {
  if (s.LocalMode || port.driver == nullptr) return;
  port.driver->SetDtr(port.channel, s.io.waiter, raise != 0);
}

void PortFlushInput(Session& s, PortState& port) {
  const int start = s.io.clock.Now().RoundedSecondsOfDay();
  while (PortCharReady(s, port)) {
    PortReadChar(s, port);
    int now = s.io.clock.Now().RoundedSecondsOfDay();
    int elapsed = now >= start ? now - start : kSecondsPerDay - start + now;
    if (elapsed >= kFlushLimitSeconds) break;
  }
}

void PortWipeReceived(PortState& port) {
  if (port.driver != nullptr) port.driver->WipeReceived();
}

ErrorOr<std::unique_ptr<LentLine>> PortLend(PortState& port) {
  if (port.driver == nullptr) return std::unique_ptr<LentLine>();
  return port.driver->Lend();
}

void ReleaseTimeSlice(Session& s) {
  if (s.HostConfig.MultitaskerFlag() != 0) sys::YieldProcessor();
}

}  // namespace korvash
