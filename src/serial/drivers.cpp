#include "serial/drivers.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "platform/clock/waiter.h"
#include "platform/pc/serial_machine.h"
#include "platform/pc/vpc.h"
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

Registers Call(uint8_t function, uint16_t port) {
  Registers regs;
  regs.set_ah(function);
  regs.dx = port;
  return regs;
}

class FossilDriver : public SerialPortDriver {
 public:
  using SerialPortDriver::SerialPortDriver;

  bool Open(const ChannelValues& c, Waiter&) override {
    UartInstall(uart_, c.PortBase, c.PortIrq, c.Handshake);
    UartRemove(uart_);
    Registers init = Int14(c, kFossilInitialise);
    if (init.ax != kFossilSignature) return false;
    Registers flow = Call(kFossilFlowControl, Port(c));
    flow.set_al(static_cast<uint8_t>(2 * c.Handshake));
    uart_.pc().Int(kInt14, flow);
    UartSetRts(uart_, kRtsOn);
    return true;
  }
  void Close(const ChannelValues& c, Waiter&) override { Int14(c, kFossilDeinitialise); }
  size_t Send(const ChannelValues&, Waiter&, std::string_view bytes) override {
    UartSend(uart_, bytes);
    return bytes.size();
  }
  bool CharReady(const ChannelValues& c, Waiter&) override {
    return Int14(c, kFossilPeek).ax != kNothingWaiting;
  }
  bool CharWaiting(const ChannelValues&, Waiter&) override { return !machine_->receiver().empty(); }
  uint8_t ReadChar(const ChannelValues& c, Waiter&) override {
    return Int14(c, kFossilReceive).al();
  }
  bool Carrier(const ChannelValues&, Waiter&) override { return UartCarrier(uart_) != 0; }
  void SetDtr(const ChannelValues&, Waiter&, bool raise) override {
    UartSetDtr(uart_, raise ? 1 : 0);
  }

 private:
  static uint16_t Port(const ChannelValues& c) { return static_cast<uint16_t>(c.CommPort - 1); }
  Registers Int14(const ChannelValues& c, uint8_t function) {
    Registers regs = Call(function, Port(c));
    uart_.pc().Int(kInt14, regs);
    return regs;
  }
};

class ExtendedDriver : public SerialPortDriver {
 public:
  using SerialPortDriver::SerialPortDriver;

  bool Open(const ChannelValues& c, Waiter&) override {
    Registers flow = Call(kExtendedFlowControl, Port(c));
    flow.bx = static_cast<uint16_t>(10 * c.Handshake);
    uart_.pc().Int(kInt14, flow);
    return true;
  }
  void Close(const ChannelValues&, Waiter&) override {}
  // Piece by piece while the transmit buffer has room for the next.
  size_t Send(const ChannelValues& c, Waiter&, std::string_view bytes) override {
    size_t sent = 0;
    while (sent < bytes.size()) {
      std::string_view piece = bytes.substr(sent, kLongestWrite);
      const uint16_t room = Int14(c, kExtendedFreeSpace).ax;
      if (piece.size() > room) break;
      // One set of registers for every write: its buffer keeps its room.
      Registers& write = write_;
      std::vector<uint8_t> buffer = std::move(write.data);
      write = Call(kExtendedWrite, Port(c));
      write.cx = static_cast<uint16_t>(piece.size());
      const auto* bytes = reinterpret_cast<const uint8_t*>(piece.data());
      buffer.assign(bytes, bytes + piece.size());
      write.data = std::move(buffer);
      uart_.pc().Int(kInt14, write);
      sent += piece.size();
    }
    return sent;
  }
  bool CharReady(const ChannelValues& c, Waiter&) override {
    return (Int14(c, kExtendedStatus).ah() & kDataReady) != 0;
  }
  bool CharWaiting(const ChannelValues&, Waiter&) override { return !machine_->receiver().empty(); }
  uint8_t ReadChar(const ChannelValues& c, Waiter&) override {
    return Int14(c, kExtendedReceive).al();
  }
  bool Carrier(const ChannelValues& c, Waiter& w) override {
    // The status call reads the line: between waits it is made once a tick
    // of the coarse clock has passed since the line was last read (the
    // receiver's flag), and a listing checks the carrier per line.
    const uint64_t waits = w.wait_count();
    if (machine_->receiver().LookDue() || waits != carrier_waits_) {
      carrier_ = (Int14(c, kExtendedStatus).al() & kCarrierDetect) != 0;
      carrier_waits_ = waits;
    }
    return carrier_;
  }
  void SetDtr(const ChannelValues& c, Waiter&, bool raise) override {
    Int14(c, raise ? kExtendedRaiseDtr : kExtendedDropDtr);
  }

 private:
  static uint16_t Port(const ChannelValues& c) { return static_cast<uint16_t>(c.CommPort - 8); }

  Registers write_;  // of the last write
  bool carrier_ = false;
  uint64_t carrier_waits_ = ~uint64_t{0};
  Registers Int14(const ChannelValues& c, uint8_t function) {
    Registers regs = Call(function, Port(c));
    uart_.pc().Int(kInt14, regs);
    return regs;
  }
};

class InternalDriver : public SerialPortDriver {
 public:
  using SerialPortDriver::SerialPortDriver;

  bool Open(const ChannelValues& c, Waiter&) override {
    UartInstall(uart_, c.PortBase, c.PortIrq, c.Handshake);
    UartSetRts(uart_, kRtsOn);
    return true;
  }
  void Close(const ChannelValues&, Waiter&) override { UartRemove(uart_); }
  size_t Send(const ChannelValues&, Waiter&, std::string_view bytes) override {
    UartSend(uart_, bytes);
    return bytes.size();
  }
  bool CharReady(const ChannelValues&, Waiter&) override {
    // What waits in the ring is enough; only an empty ring sends the program
    // to the line.
    if (UartDataReady(uart_) != 0) return true;
    machine_->Poll();
    return UartDataReady(uart_) != 0;
  }
  bool CharWaiting(const ChannelValues&, Waiter&) override {
    if (UartDataReady(uart_) != 0) return true;
    // Bytes taken from the line whose interrupts were not yet served.
    if (machine_->receiver().empty()) return false;
    machine_->Poll();
    return UartDataReady(uart_) != 0;
  }
  uint8_t ReadChar(const ChannelValues&, Waiter&) override {
    return static_cast<uint8_t>(UartRead(uart_));
  }
  bool Carrier(const ChannelValues&, Waiter&) override { return UartCarrier(uart_) != 0; }
  void SetDtr(const ChannelValues&, Waiter&, bool raise) override {
    UartSetDtr(uart_, raise ? 1 : 0);
  }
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

void SerialPortDriver::WipeReceived() {
  machine_->WipeReceived();
  UartWipeTaken(uart_);
}

ErrorOr<std::unique_ptr<LentLine>> SerialPortDriver::Lend() {
  // Through the machine, so that what the drivers sent before reaches the
  // caller before the program starts.
  if (!machine_->link().Connected()) return std::unique_ptr<LentLine>();
  return machine_->Lend();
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

}  // namespace korvash
