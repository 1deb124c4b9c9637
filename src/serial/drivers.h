// The three port drivers of the driver table, on the node's serial machine
// (serial_machine.h: the 8250 at PortBase, the 8259, INT 14h on the line):
//
//   - the FOSSIL (PortDriver 1): set up, flow control, reception and
//     de-initialisation through INT 14h with DX = CommPort - 1; sending, the
//     carrier and DTR/RTS go straight to the UART through the internal
//     driver's routines, which learn the base address from an install that
//     is removed again at once;
//   - the extended INT 14h interface (PortDriver 2, and every port above 8):
//     everything through INT 14h with DX = CommPort - 8 as 16 bits;
//   - the internal UART driver (any other PortDriver value): uart.h.
//
// Where the program looks at the port the machine takes what the line has
// delivered: the INT 14h functions and the UART's modem status register read
// the line themselves, and the internal driver's test for received data
// polls the machine (SerialMachine::Poll), so that the UART raises its
// interrupt for what came.  The driver owns the machine: it goes with the
// driver, after Close.
#pragma once

#include <cstdint>
#include <memory>

#include "serial/port.h"

namespace korvash {

class InternalUart;
class SerialMachine;

enum class DriverKind { kInternal, kFossil, kExtended };

// The driver a PortDriver value names: 1 the FOSSIL, 2 the extended
// interface, anything else the internal driver.
DriverKind DriverKindOf(int port_driver);

// A port driver on a serial machine.
class SerialPortDriver : public PortDriver {
 public:
  SerialPortDriver(std::unique_ptr<SerialMachine> machine, InternalUart& uart);
  ~SerialPortDriver() override;

  int InputFd() const override;
  void WipeReceived() override;
  ErrorOr<std::unique_ptr<LentLine>> Lend() override;

  SerialMachine& machine() { return *machine_; }
  InternalUart& uart() { return uart_; }
  // Whatever the machine's line and PC depend on, kept until the machine
  // has gone.
  void KeepAlive(std::shared_ptr<void> owner) { owner_ = std::move(owner); }

 protected:
  std::shared_ptr<void> owner_;  // declared first: it goes after the machine
  std::unique_ptr<SerialMachine> machine_;
  InternalUart& uart_;
};

// The driver of `kind` on `machine`, with the program's internal driver
// `uart` (which must outlive it, as must the machine's PC and line).
std::unique_ptr<SerialPortDriver> MakeSerialDriver(DriverKind kind,
                                                   std::unique_ptr<SerialMachine> machine,
                                                   InternalUart& uart);

}  // namespace korvash
