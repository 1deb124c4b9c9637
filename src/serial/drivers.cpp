#include "serial/drivers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/session.h"
#include "platform/clock/waiter.h"
#include "platform/pc/serial_machine.h"
#include "platform/pc/vpc.h"
#include "platform/posix/time.h"
#include "serial/uart_driver.h"

namespace korvash {

namespace {

constexpr uint8_t kInt14 = 0x14;
constexpr int kRtsOn = 2;

// FOSSIL functions.
constexpr uint8_t kFossilReceive = 0x02;
constexpr uint8_t kFossilInitialise = 0x04;
constexpr uint8_t kFossilDeinitialise = 0x05;
constexpr uint8_t kFossilPeek = 0x0C;
constexpr uint8_t kFossilFlowControl = 0x0F;
constexpr uint16_t kFossilSignature = 0x1954;
constexpr uint16_t kNothingWaiting = 0xFFFF;

// Extended interface functions.
constexpr uint8_t kExtendedReceive = 0x02;
constexpr uint8_t kExtendedStatus = 0x03;
constexpr uint8_t kExtendedDropDtr = 0x0B;
constexpr uint8_t kExtendedWrite = 0x0E;
constexpr uint8_t kExtendedFreeSpace = 0x12;
constexpr uint8_t kExtendedRaiseDtr = 0x13;
constexpr uint8_t kExtendedFlowControl = 0x1E;
constexpr uint8_t kDataReady = 0x01;      // bit 0 of AH
constexpr uint8_t kCarrierDetect = 0x80;  // bit 7 of AL
// A text goes to the extended interface in pieces no longer than this, so
// that a piece always fits once the transmit buffer is half empty.
constexpr size_t kLongestWrite = 32767;
// Between two looks at a transmit buffer that had no room.
constexpr std::chrono::milliseconds kRoomPollInterval{5};

Registers Call(uint8_t function, uint16_t port) {
  Registers regs;
  regs.set_ah(function);
  regs.dx = port;
  return regs;
}

class FossilDriver : public SerialPortDriver {
 public:
  using SerialPortDriver::SerialPortDriver;

  bool Open(Session& s) override {
    UartInstall(uart_, s.PortBase, s.PortIrq, s.Handshake);
    UartRemove(uart_);
    Registers init = Int14(s, kFossilInitialise);
    if (init.ax != kFossilSignature) return false;
    Registers flow = Call(kFossilFlowControl, Port(s));
    flow.set_al(static_cast<uint8_t>(2 * s.Handshake));
    uart_.pc().Int(kInt14, flow);
    UartSetRts(uart_, kRtsOn);
    return true;
  }
  void Close(Session& s) override { Int14(s, kFossilDeinitialise); }
  void Send(Session&, std::string_view bytes) override { UartSend(uart_, bytes); }
  bool CharReady(Session& s) override { return Int14(s, kFossilPeek).ax != kNothingWaiting; }
  bool CharWaiting(Session&) override { return !machine_->receiver().empty(); }
  uint8_t ReadChar(Session& s) override { return Int14(s, kFossilReceive).al(); }
  bool Carrier(Session&) override { return UartCarrier(uart_) != 0; }
  void SetDtr(Session&, bool raise) override { UartSetDtr(uart_, raise ? 1 : 0); }

 private:
  static uint16_t Port(const Session& s) { return static_cast<uint16_t>(s.CommPort - 1); }
  Registers Int14(Session& s, uint8_t function) {
    Registers regs = Call(function, Port(s));
    uart_.pc().Int(kInt14, regs);
    return regs;
  }
};

class ExtendedDriver : public SerialPortDriver {
 public:
  using SerialPortDriver::SerialPortDriver;

  bool Open(Session& s) override {
    Registers flow = Call(kExtendedFlowControl, Port(s));
    flow.bx = static_cast<uint16_t>(10 * s.Handshake);
    uart_.pc().Int(kInt14, flow);
    return true;
  }
  void Close(Session&) override {}
  void Send(Session& s, std::string_view bytes) override {
    while (!bytes.empty()) {
      std::string_view piece = bytes.substr(0, kLongestWrite);
      if (!SendPiece(s, piece)) return;
      bytes.remove_prefix(piece.size());
    }
  }
  bool CharReady(Session& s) override { return (Int14(s, kExtendedStatus).ah() & kDataReady) != 0; }
  bool CharWaiting(Session&) override { return !machine_->receiver().empty(); }
  uint8_t ReadChar(Session& s) override { return Int14(s, kExtendedReceive).al(); }
  bool Carrier(Session& s) override {
    // The status call reads the line: between waits it is made once per
    // tick of the coarse clock, and a listing checks the carrier per line.
    const int64_t tick = sys::CoarseMonotonicNanoseconds();
    const uint64_t waits = s.io.waiter.wait_count();
    if (tick != carrier_tick_ || waits != carrier_waits_) {
      carrier_ = (Int14(s, kExtendedStatus).al() & kCarrierDetect) != 0;
      carrier_tick_ = tick;
      carrier_waits_ = waits;
    }
    return carrier_;
  }
  void SetDtr(Session& s, bool raise) override {
    Int14(s, raise ? kExtendedRaiseDtr : kExtendedDropDtr);
  }

 private:
  static uint16_t Port(const Session& s) { return static_cast<uint16_t>(s.CommPort - 8); }

  bool carrier_ = false;
  int64_t carrier_tick_ = -1;
  uint64_t carrier_waits_ = 0;
  Registers Int14(Session& s, uint8_t function) {
    Registers regs = Call(function, Port(s));
    uart_.pc().Int(kInt14, regs);
    return regs;
  }

  // Waits for room while the carrier is there; false when it went (or the
  // session is asked to end) and the text was dropped.
  bool SendPiece(Session& s, std::string_view piece) {
    for (;;) {
      const uint16_t room = Int14(s, kExtendedFreeSpace).ax;
      if (piece.size() <= room) {
        Registers write = Call(kExtendedWrite, Port(s));
        write.cx = static_cast<uint16_t>(piece.size());
        write.data.resize(piece.size());
        std::memcpy(write.data.data(), piece.data(), piece.size());
        uart_.pc().Int(kInt14, write);
        return true;
      }
      if (!PortCarrier(s) || s.TerminateRequested) return false;
      // The wait flushes the line, which makes room as the caller takes it.
      s.io.waiter.SleepUntil(s.io.waiter.Now() + kRoomPollInterval);
    }
  }
};

class InternalDriver : public SerialPortDriver {
 public:
  using SerialPortDriver::SerialPortDriver;

  bool Open(Session& s) override {
    UartInstall(uart_, s.PortBase, s.PortIrq, s.Handshake);
    UartSetRts(uart_, kRtsOn);
    return true;
  }
  void Close(Session&) override { UartRemove(uart_); }
  void Send(Session&, std::string_view bytes) override { UartSend(uart_, bytes); }
  bool CharReady(Session&) override {
    // What waits in the ring is enough; only an empty ring sends the program
    // to the line.
    if (UartDataReady(uart_) != 0) return true;
    machine_->Poll();
    return UartDataReady(uart_) != 0;
  }
  bool CharWaiting(Session&) override {
    if (UartDataReady(uart_) != 0) return true;
    // Bytes taken from the line whose interrupts were not yet served.
    if (machine_->receiver().empty()) return false;
    machine_->Poll();
    return UartDataReady(uart_) != 0;
  }
  uint8_t ReadChar(Session&) override { return static_cast<uint8_t>(UartRead(uart_)); }
  bool Carrier(Session&) override { return UartCarrier(uart_) != 0; }
  void SetDtr(Session&, bool raise) override { UartSetDtr(uart_, raise ? 1 : 0); }
};

}  // namespace

DriverKind DriverKindOf(int port_driver) {
  switch (port_driver) {
    case 1:
      return DriverKind::kFossil;
    case 2:
      return DriverKind::kExtended;
    default:
      return DriverKind::kInternal;
  }
}

SerialPortDriver::SerialPortDriver(std::unique_ptr<SerialMachine> machine, InternalUart& uart)
    : machine_(std::move(machine)), uart_(uart) {}

SerialPortDriver::~SerialPortDriver() = default;

void SerialPortDriver::WipeReceived(Session&) {
  machine_->WipeReceived();
  UartWipeTaken(uart_);
}

int SerialPortDriver::InputFd() const {
  return machine_->InputFd();
}

std::unique_ptr<SerialPortDriver> MakeSerialDriver(DriverKind kind,
                                                   std::unique_ptr<SerialMachine> machine,
                                                   InternalUart& uart) {
  switch (kind) {
    case DriverKind::kFossil:
      return std::make_unique<FossilDriver>(std::move(machine), uart);
    case DriverKind::kExtended:
      return std::make_unique<ExtendedDriver>(std::move(machine), uart);
    case DriverKind::kInternal:
      break;
  }
  return std::make_unique<InternalDriver>(std::move(machine), uart);
}

SerialMachine* PortMachine(Session& s) {
  auto* driver = dynamic_cast<SerialPortDriver*>(s.io.driver.get());
  return driver != nullptr ? &driver->machine() : nullptr;
}

}  // namespace korvash
