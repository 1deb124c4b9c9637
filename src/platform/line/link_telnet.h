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
// Subnegotiations never reach libtelnet: built with zlib, it would start
// inflating everything that follows a caller's IAC SB COMPRESS2 IAC SE.
// Nothing the server supports uses them.
#pragma once

#include <cstdint>
#include <span>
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

  explicit TelnetCodec(Enter enter = Enter::kOneCr);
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

 private:
  enum class State { kData, kIac, kNegotiation, kSubOption, kSubData, kSubIac };

  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Negotiate(uint8_t command, uint8_t option);
  void Data(uint8_t byte, std::vector<uint8_t>& data);

  telnet_t* telnet_ = nullptr;
  Enter enter_;
  State state_ = State::kData;
  uint8_t command_ = 0;
  bool after_cr_ = false;
  bool binary_to_peer_ = false;
  bool binary_from_peer_ = false;
  bool echoing_ = false;
  std::vector<uint8_t>* to_peer_ = nullptr;  // where libtelnet's output goes during a call
  std::vector<uint8_t> offer_again_;         // ECHO or SGA the caller turned off
};

}  // namespace korvash
