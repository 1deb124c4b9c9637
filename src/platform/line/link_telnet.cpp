#include "platform/line/link_telnet.h"

#include <cstddef>
#include <cstring>
#include <new>

// clang-format off
#include <libtelnet.h>
// clang-format on

namespace korvash {

namespace {

constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;

constexpr uint8_t kTerminalTypeIs = 0;
constexpr uint8_t kTerminalTypeSend = 1;

const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
// The same, and the caller may tell its terminal type.
const telnet_telopt_t kOptionsAskingTerminalType[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetCodec::TelnetCodec(Enter enter, TerminalTypeQuery query) : enter_(enter), query_(query) {
  telnet_ = telnet_init(query == TerminalTypeQuery::kAsk ? kOptionsAskingTerminalType : kOptions,
                        &TelnetCodec::OnEvent, 0, this);
  if (telnet_ == nullptr) throw std::bad_alloc();
}

TelnetCodec::~TelnetCodec() {
  telnet_free(telnet_);
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* event, void* self_pointer) {
  auto* self = static_cast<TelnetCodec*>(self_pointer);
  switch (event->type) {
    case TELNET_EV_SEND:
      if (self->to_peer_ != nullptr) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(event->data.buffer);
        self->to_peer_->insert(self->to_peer_->end(), bytes, bytes + event->data.size);
      }
      break;
    case TELNET_EV_DO:
    case TELNET_EV_DONT: {
      bool on = event->type == TELNET_EV_DO;
      if (event->neg.telopt == TELNET_TELOPT_BINARY) self->binary_to_peer_ = on;
      if (event->neg.telopt == TELNET_TELOPT_ECHO) self->echoing_ = on;
      // A client going over to line mode turns off what it had agreed to
      // (libtelnet reports DONT only for an option that was on).  The
      // program goes on echoing character by character, so it says so again.
      if (!on &&
          (event->neg.telopt == TELNET_TELOPT_ECHO || event->neg.telopt == TELNET_TELOPT_SGA)) {
        self->offer_again_.push_back(event->neg.telopt);
      }
      break;
    }
    case TELNET_EV_WILL:
    case TELNET_EV_WONT:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) {
        self->binary_from_peer_ = event->type == TELNET_EV_WILL;
      }
      // The caller agrees to tell its terminal type: it is asked for it.
      if (event->type == TELNET_EV_WILL && event->neg.telopt == TELNET_TELOPT_TTYPE &&
          self->terminal_type_state_ == TerminalTypeState::kAsked && self->to_peer_ != nullptr) {
        const uint8_t send[] = {TELNET_IAC,        TELNET_SB,  TELNET_TELOPT_TTYPE,
                                kTerminalTypeSend, TELNET_IAC, TELNET_SE};
        self->to_peer_->insert(self->to_peer_->end(), std::begin(send), std::end(send));
      }
      break;
    default:
      // Data never passes through libtelnet; warnings about a confused
      // peer change nothing.
      break;
  }
}

void TelnetCodec::Start(std::vector<uint8_t>& to_peer) {
  to_peer_ = &to_peer;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  if (query_ == TerminalTypeQuery::kAsk) {
    terminal_type_state_ = TerminalTypeState::kAsked;
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  }
  to_peer_ = nullptr;
}

void TelnetCodec::SubData(uint8_t byte) {
  if (sub_kept_ && sub_data_.size() <= kTerminalTypeLimit) sub_data_ += static_cast<char>(byte);
}

void TelnetCodec::SubEnd() {
  // IS and the name; the first answer counts, later ones (a client
  // stepping through its list of names) change nothing.
  if (sub_kept_ && !sub_data_.empty() && static_cast<uint8_t>(sub_data_[0]) == kTerminalTypeIs &&
      terminal_type_state_ == TerminalTypeState::kAsked) {
    terminal_type_ = sub_data_.substr(1, kTerminalTypeLimit);
    terminal_type_state_ = TerminalTypeState::kKnown;
  }
  sub_kept_ = false;
  sub_data_.clear();
}

void TelnetCodec::Negotiate(uint8_t command, uint8_t option) {
  // libtelnet reports no event for a refusal of what was asked.
  if (command == TELNET_WONT && option == TELNET_TELOPT_TTYPE &&
      terminal_type_state_ == TerminalTypeState::kAsked) {
    terminal_type_state_ = TerminalTypeState::kRefused;
  }
  const char bytes[3] = {static_cast<char>(TELNET_IAC), static_cast<char>(command),
                         static_cast<char>(option)};
  telnet_recv(telnet_, bytes, sizeof bytes);
  // Offered again after the answer to the DONT: a client that refuses the
  // new offer answers DONT to a pending offer, which is not reported again,
  // so this cannot go back and forth.
  std::vector<uint8_t> options;
  options.swap(offer_again_);
  for (uint8_t option : options) telnet_negotiate(telnet_, TELNET_WILL, option);
}

void TelnetCodec::Data(uint8_t byte, std::vector<uint8_t>& data) {
  if (after_cr_) {
    after_cr_ = false;
    if (byte == 0 && (enter_ == Enter::kOneCr || !binary_from_peer_)) return;
    if (byte == kLf && enter_ == Enter::kOneCr) return;
  }
  if (byte == kCr) after_cr_ = true;
  // A client in line mode ends its lines with a bare LF: that is an Enter
  // too (and a LF right after a CR was taken with it above).
  if (byte == kLf && enter_ == Enter::kOneCr) byte = kCr;
  data.push_back(byte);
}

void TelnetCodec::Receive(std::span<const uint8_t> bytes, std::vector<uint8_t>& data,
                          std::vector<uint8_t>& to_peer) {
  to_peer_ = &to_peer;
  size_t i = 0;
  while (i < bytes.size()) {
    uint8_t byte = bytes[i];
    switch (state_) {
      case State::kData: {
        // The common case: a run of plain bytes (no IAC, no CR to look
        // behind) is copied whole.
        if (!after_cr_) {
          size_t end = i;
          // A LF ends the run only where it is an Enter.
          const uint8_t lf = enter_ == Enter::kOneCr ? kLf : kCr;
          while (end < bytes.size() && bytes[end] != TELNET_IAC && bytes[end] != kCr &&
                 bytes[end] != lf) {
            ++end;
          }
          if (end > i) {
            data.insert(data.end(), bytes.begin() + i, bytes.begin() + end);
            i = end;
            continue;
          }
        }
        if (byte == TELNET_IAC) {
          state_ = State::kIac;
        } else {
          Data(byte, data);
        }
        ++i;
        break;
      }
      case State::kIac:
        ++i;
        switch (byte) {
          case TELNET_IAC:
            state_ = State::kData;
            Data(byte, data);
            break;
          case TELNET_WILL:
          case TELNET_WONT:
          case TELNET_DO:
          case TELNET_DONT:
            command_ = byte;
            state_ = State::kNegotiation;
            break;
          case TELNET_SB:
            state_ = State::kSubOption;
            break;
          default:
            // NOP, DM, BRK, IP, AO, AYT, EC, EL, GA and the rest: nothing a
            // DOS program's line carries.
            state_ = State::kData;
            break;
        }
        break;
      case State::kNegotiation:
        ++i;
        state_ = State::kData;
        Negotiate(command_, byte);
        break;
      case State::kSubOption:
        ++i;
        sub_kept_ =
            byte == TELNET_TELOPT_TTYPE && terminal_type_state_ == TerminalTypeState::kAsked;
        sub_data_.clear();
        state_ = State::kSubData;
        break;
      case State::kSubData: {
        // Everything up to the next IAC is dropped, unless it may be the
        // terminal type.
        const void* iac = std::memchr(bytes.data() + i, TELNET_IAC, bytes.size() - i);
        const size_t end =
            iac == nullptr ? bytes.size()
                           : static_cast<size_t>(static_cast<const uint8_t*>(iac) - bytes.data());
        if (sub_kept_) {
          for (size_t k = i; k < end; ++k) SubData(bytes[k]);
        }
        i = end;
        if (iac != nullptr) {
          ++i;
          state_ = State::kSubIac;
        }
        break;
      }
      case State::kSubIac:
        if (byte == TELNET_SE) {
          ++i;
          SubEnd();
          state_ = State::kData;
        } else if (byte == TELNET_IAC) {
          ++i;
          SubData(TELNET_IAC);
          state_ = State::kSubData;
        } else {
          // A peer that never closed its subnegotiation: the subnegotiation
          // ends here and this byte is the command after IAC.
          sub_kept_ = false;
          sub_data_.clear();
          state_ = State::kIac;
        }
        break;
    }
  }
  to_peer_ = nullptr;
}

void TelnetCodec::Frame(std::span<const uint8_t> bytes, std::vector<uint8_t>& to_peer) {
  const uint8_t* at = bytes.data();
  const uint8_t* end = at + bytes.size();
  while (at < end) {
    const void* iac = std::memchr(at, TELNET_IAC, static_cast<size_t>(end - at));
    const uint8_t* stop = iac == nullptr ? end : static_cast<const uint8_t*>(iac) + 1;
    to_peer.insert(to_peer.end(), at, stop);
    if (iac != nullptr) to_peer.push_back(TELNET_IAC);
    at = stop;
  }
}

}  // namespace korvash
