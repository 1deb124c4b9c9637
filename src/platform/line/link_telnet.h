// The server side of telnet on the caller's line, as a state machine: bytes
// from the caller in, the caller's data and the answers for the caller out.
// No I/O happens here.
//
// The server offers WILL ECHO and WILL SGA and binary transmission both ways
// (WILL BINARY, DO BINARY); it accepts the caller's SGA and BINARY and
// refuses every other option (libtelnet's RFC 1143 negotiation).  A caller
// that turns ECHO or SGA off (a client going over to line mode) is answered
// and then offered them again: the program echoes character by character
// whatever the client asks.  Received: IAC IAC is one byte 255, other
// commands and every subnegotiation are dropped, and the caller's Enter is
// undone as `Enter` says.  Sent: byte 255
// is doubled, nothing else changes.
//
// Asked to (`TerminalTypeQuery::kAsk`), the server also says DO
// TERMINAL-TYPE, and to a caller that agrees sends IAC SB TERMINAL-TYPE SEND
// IAC SE once; the caller's first IS answer is its terminal type.  Otherwise
// TERMINAL-TYPE is refused like every other option.
//
// Subnegotiations never reach libtelnet: built with zlib, it would start
// inflating everything that follows a caller's IAC SB COMPRESS2 IAC SE.
// They are read here; only the terminal type's answer is kept.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace korvash {

class TelnetCodec {
 public:
  enum class Enter {
    // The program's keys: CR NUL, CR LF and a bare LF are each one CR,
    // whatever the modes (a client may send any of them for Enter, even in
    // binary mode).
    kOneCr,
    // A stream relayed for a transfer program: CR NUL is CR only while the
    // caller does not send binary (the NVT rule); CR LF stays as it is.
    kNvt,
  };

  enum class TerminalTypeQuery { kNone, kAsk };
  // What is known of the caller's terminal type.
  enum class TerminalTypeState {
    kNotAsked,
    kAsked,    // DO TERMINAL-TYPE sent, or SEND sent: the answer may still come
    kRefused,  // the caller said WONT TERMINAL-TYPE
    kKnown,    // terminal_type() holds the caller's answer
  };
  // The longest terminal type kept (RFC 1091 allows 40 characters).
  static constexpr size_t kTerminalTypeLimit = 64;

  explicit TelnetCodec(Enter enter = Enter::kOneCr,
                       TerminalTypeQuery query = TerminalTypeQuery::kNone);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // The server's opening offers, appended to `to_peer`.
  void Start(std::vector<uint8_t>& to_peer);

  // Bytes from the caller, split anywhere: the caller's data is appended to
  // `data` and the negotiation's answers to `to_peer`.
  void Receive(std::span<const uint8_t> bytes, std::vector<uint8_t>& data,
               std::vector<uint8_t>& to_peer);

  // The program's bytes framed for the caller, appended to `to_peer`.
  static void Frame(std::span<const uint8_t> bytes, std::vector<uint8_t>& to_peer);

  void set_enter(Enter enter) { enter_ = enter; }
  Enter enter() const { return enter_; }
  // The options in force, as negotiated so far.
  bool binary_to_peer() const { return binary_to_peer_; }      // the caller said DO BINARY
  bool binary_from_peer() const { return binary_from_peer_; }  // the caller said WILL BINARY
  bool echoing() const { return echoing_; }                    // the caller said DO ECHO
  TerminalTypeState terminal_type_state() const { return terminal_type_state_; }
  const std::string& terminal_type() const { return terminal_type_; }

 private:
  enum class State { kData, kIac, kNegotiation, kSubOption, kSubData, kSubIac };

  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Negotiate(uint8_t command, uint8_t option);
  void Data(uint8_t byte, std::vector<uint8_t>& data);
  // A byte of a subnegotiation's data (IAC IAC undone).
  void SubData(uint8_t byte);
  void SubEnd();

  telnet_t* telnet_ = nullptr;
  Enter enter_;
  State state_ = State::kData;
  uint8_t command_ = 0;
  bool after_cr_ = false;
  bool binary_to_peer_ = false;
  bool binary_from_peer_ = false;
  bool echoing_ = false;
  TerminalTypeQuery query_;
  TerminalTypeState terminal_type_state_ = TerminalTypeState::kNotAsked;
  std::string terminal_type_;
  // The subnegotiation being read: whether it may be the terminal type's
  // answer, and then its data.
  bool sub_kept_ = false;
  std::string sub_data_;
  std::vector<uint8_t>* to_peer_ = nullptr;  // where libtelnet's output goes during a call
  std::vector<uint8_t> offer_again_;         // ECHO or SGA the caller turned off
};

}  // namespace korvash
