#include "platform/line/telnet_relay.h"

#include <algorithm>

namespace korvash {

TelnetRelay::TelnetRelay(TelnetCodec& codec) : codec_(codec), saved_enter_(codec.enter()) {
  codec_.set_enter(TelnetCodec::Enter::kNvt);
}

TelnetRelay::~TelnetRelay() {
  codec_.set_enter(saved_enter_);
}

void TelnetRelay::FromCaller(std::span<const uint8_t> bytes, std::vector<uint8_t>& to_caller) {
  if (program_gone_) {
    // The negotiation goes on; the data has nobody to take it.
    scratch_.clear();
    codec_.Receive(bytes, scratch_, to_caller);
    return;
  }
  // Taken bytes are dropped from the front once they are half the queue,
  // so that the queue neither grows without end nor moves at every read.
  if (head_ > 0 && head_ >= to_program_.size() / 2) {
    to_program_.erase(to_program_.begin(), to_program_.begin() + static_cast<ptrdiff_t>(head_));
    head_ = 0;
  }
  codec_.Receive(bytes, to_program_, to_caller);
}

void TelnetRelay::FromProgram(std::span<const uint8_t> bytes, std::vector<uint8_t>& to_caller) {
  TelnetCodec::Frame(bytes, to_caller);
}

std::span<const uint8_t> TelnetRelay::ToProgram() const {
  return std::span<const uint8_t>(to_program_).subspan(head_);
}

void TelnetRelay::ProgramTook(size_t count) {
  head_ += std::min(count, to_program_.size() - head_);
  if (head_ == to_program_.size()) {
    to_program_.clear();
    head_ = 0;
  }
}

void TelnetRelay::ProgramGone() {
  program_gone_ = true;
  to_program_.clear();
  head_ = 0;
}

}  // namespace korvash
