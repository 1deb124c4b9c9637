// The serial machine of a node: everything of the PC between the program's
// port drivers and the caller's line, built on a VirtualPc in one call.
//
//   - the 8250 UART (uart8250.h) at the channel's PortBase, its interrupt
//     output on the 8259's line PortIrq.  A PortBase whose eight ports are
//     not all on the bus, or that would overlap the 8259 or another device,
//     gets no UART: the address reads FFh, as an empty one does on a PC.  A
//     PortIrq outside 0..7 connects the UART's interrupt to nothing (the
//     second 8259 is not modelled);
//   - the first 8259 (pic8259.h) at 20h/21h, the VirtualPc's interrupt
//     controller;
//   - INT 14h (fossil.h): the FOSSIL at DX = CommPort - 1 and the extended
//     interface at DX = CommPort - 8.  The vector is the machine's while it
//     lives; the one found before comes back when it goes;
//   - one receive ring for all three (link_receiver.h), as they share one
//     UART on a PC.
//
// What the program's waits must do with it:
//   - call OpenLine() when the port is opened (PortOpen, before the driver's
//     own set-up): the listening line kinds wait there for their caller;
//   - watch InputFd() (Waiter::Watch) from then on: it is the line's
//     descriptor for the machine's life;
//   - register a flusher (Waiter::AddFlusher) that calls Flush(), or the
//     receiver's BeforeWait() and then the line's Flush(), so that what the
//     drivers sent leaves before every wait;
//   - call Poll() after every wait and before testing for received data: the
//     UART then takes what the line delivered and raises its interrupt,
//     which the VirtualPc delivers at once when the driver's handler may run.
#pragma once

#include <memory>

#include "base/result.h"
#include "platform/line/link.h"
#include "platform/pc/fossil.h"
#include "platform/pc/link_receiver.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/uart8250.h"
#include "platform/pc/vpc.h"

namespace korvash {

// The channel values of the node's channels.cfg record.
struct SerialChannel {
  int comm_port = 0;       // 1 for COM1
  uint16_t port_base = 0;  // e.g. 3F8h
  int port_irq = 0;        // 0..7
};

struct SerialMachineOptions {
  bool fossil_present = true;  // KORVASH_FOSSIL (FossilPresent)
  std::chrono::milliseconds receive_wait{5000};
  std::chrono::milliseconds send_room_wait{50};
};

// KORVASH_FOSSIL: only the value "absent" takes the FOSSIL away.
bool FossilPresent(const char* korvash_fossil);

class SerialMachine {
 public:
  // The link must outlive the machine; the machine must go before the PC.
  static ErrorOr<std::unique_ptr<SerialMachine>> Build(VirtualPc& pc, Link& link,
                                                       const SerialChannel& channel,
                                                       const SerialMachineOptions& options = {});
  ~SerialMachine();
  SerialMachine(const SerialMachine&) = delete;
  SerialMachine& operator=(const SerialMachine&) = delete;

  ErrorOr<void> OpenLine() { return link_.Open(); }
  void Poll();
  int InputFd() const { return link_.WaitFd(); }
  // Hands what the drivers sent to the line and writes it out; the next
  // access to the hardware reads the line.
  void Flush() {
    receiver_->BeforeWait();
    link_.Flush();
  }
  // Overwrites what was received and taken, in the ring and in the link's
  // own buffers; what still waits stays.
  void WipeReceived() {
    receiver_->WipeTaken();
    link_.WipeReceived();
  }

  // Lends the line (Link::Lend) after handing it what the drivers sent, so
  // that a download's program starts after the text before it.
  ErrorOr<std::unique_ptr<LentLine>> Lend() {
    receiver_->BeforeWait();
    return link_.Lend();
  }

  Link& link() { return link_; }
  LinkReceiver& receiver() { return *receiver_; }
  // For a flusher that may outlive the machine.
  std::weak_ptr<LinkReceiver> shared_receiver() { return receiver_; }
  Pic8259& pic() { return pic_; }
  Uart8250* uart() { return uart_.get(); }  // nullptr: no UART at PortBase
  Int14Drivers& int14() { return *int14_; }

 private:
  SerialMachine(VirtualPc& pc, Link& link);

  VirtualPc& pc_;
  Link& link_;
  std::shared_ptr<LinkReceiver> receiver_;
  Pic8259 pic_;
  std::unique_ptr<Uart8250> uart_;
  std::shared_ptr<Int14Drivers> int14_;
  std::shared_ptr<Int14Drivers*> int14_cell_;  // the INT 14h handler's way to int14_
  FarPtr int14_vector_;
  FarPtr previous_int14_;
  bool pic_attached_ = false;
};

}  // namespace korvash
