#include "platform/pc/serial_machine.h"

#include <cstring>

namespace korvash {

namespace {

constexpr uint8_t kInt14 = 0x14;

}  // namespace

// The match is case-sensitive: "ABSENT" still counts as present, as does null.
bool FossilPresent(const char* korvash_fossil) {
  return korvash_fossil == nullptr || std::strcmp(korvash_fossil, "absent") != 0;
}

SerialMachine::SerialMachine(VirtualPc& pc, Link& link)
    : pc_(pc), link_(link), receiver_(std::make_shared<LinkReceiver>(link)) {}

ErrorOr<std::unique_ptr<SerialMachine>> SerialMachine::Build(VirtualPc& pc, Link& link,
                                                             const SerialChannel& channel,
                                                             const SerialMachineOptions& options) {
  std::unique_ptr<SerialMachine> machine(new SerialMachine(pc, link));
  SerialMachine& m = *machine;

  TRY(pc.ports().Attach(Pic8259::kCommandPort, 2, m.pic_));
  m.pic_attached_ = true;
  pc.SetInterruptController(&m.pic_);

  int irq = channel.port_irq;
  Pic8259* pic = &m.pic_;
  m.uart_ = std::make_unique<Uart8250>(channel.port_base, *m.receiver_, [pic, irq](bool level) {
    pic->SetLine(irq, level);  // IRQs outside 0..7 reach nothing
  });
  if (pc.ports().Attach(channel.port_base, Uart8250::kPorts, *m.uart_).is_error()) {
    m.uart_.reset();
  }

  Int14Options int14;
  int14.comm_port = channel.comm_port;
  int14.fossil_present = options.fossil_present;
  int14.receive_wait = options.receive_wait;
  int14.send_room_wait = options.send_room_wait;
  m.int14_ = std::make_shared<Int14Drivers>(*m.receiver_, int14);
  // The UART goes after the INT 14h drivers, with the machine.
  if (Uart8250* uart = m.uart_.get()) m.int14_->SetAfterCall([uart] { uart->Refresh(); });
  m.previous_int14_ = pc.GetVector(kInt14);
  // The vector table keeps the handler after the machine has gone; it then
  // does nothing.
  // The handler finds the drivers through a cell that the machine empties
  // as it goes (no call of theirs can end the machine).
  m.int14_cell_ = std::make_shared<Int14Drivers*>(m.int14_.get());
  std::shared_ptr<Int14Drivers*> cell = m.int14_cell_;
  m.int14_vector_ = TRY(pc.InstallService(kInt14, [cell](Registers& regs) {
    if (Int14Drivers* drivers = *cell) drivers->Interrupt(regs);
  }));
  return machine;
}

SerialMachine::~SerialMachine() {
  if (int14_cell_) *int14_cell_ = nullptr;
  receiver_->SendRun();
  if (int14_ && pc_.GetVector(kInt14) == int14_vector_) pc_.SetVector(kInt14, previous_int14_);
  if (uart_) pc_.ports().Detach(*uart_);
  if (pic_attached_) {
    pc_.ports().Detach(pic_);
    pc_.SetInterruptController(nullptr);
  }
}

void SerialMachine::Poll() {
  if (uart_) {
    uart_->Poll();
  } else {
    receiver_->Pull(LinkReceiver::When::kNow);
  }
  pc_.Service();
}

}  // namespace korvash
