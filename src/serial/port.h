// The port layer: the only way the rest of the program reaches the caller.
//
// The operations work the same whatever driver serves the node; a
// PortDriver is one driver's way of carrying them out (the FOSSIL, the
// extended INT 14h interface, the internal UART driver, or no line at all).
// The port's state (PortState) is this layer's: the channel values of the
// node's channels.cfg record, the signals that concern the line, the driver
// and how it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/line/link.h"

namespace korvash {

struct Session;
class Waiter;

// The node's channel values, from its channels.cfg record.
struct ChannelValues {
  int16_t CommPort = 0;
  int16_t Handshake = 0;
  uint16_t PortBase = 0;
  int16_t PortIrq = 0;
  int32_t ChannelRate = 0;
  std::string HandshakeText;
};

class PortDriver {
 public:
  virtual ~PortDriver() = default;
  // Sets up the driver for the channel values (CommPort, PortBase, PortIrq,
  // Handshake).  Returns false when the driver is not there (the FOSSIL
  // check).
  virtual bool Open(const ChannelValues& c, Waiter& w) = 0;
  virtual void Close(const ChannelValues& c, Waiter& w) = 0;
  // Sends what there is room for now; returns how many bytes of `bytes` it
  // took (short only where the driver's transmit buffer is full).
  virtual size_t Send(const ChannelValues& c, Waiter& w, std::string_view bytes) = 0;
  virtual bool CharReady(const ChannelValues& c, Waiter& w) = 0;
  // Whether a byte that the line has already delivered waits, without
  // asking the system for more (a listing's check between its lines).
  virtual bool CharWaiting(const ChannelValues& c, Waiter& w) { return CharReady(c, w); }
  virtual uint8_t ReadChar(const ChannelValues& c, Waiter& w) = 0;
  virtual bool Carrier(const ChannelValues& c, Waiter& w) = 0;
  virtual void SetDtr(const ChannelValues& c, Waiter& w, bool raise) = 0;
  // The descriptor the program's waits poll for the caller's bytes; -1 none.
  virtual int InputFd() const = 0;
  // Overwrites every copy the driver and the line below it keep of bytes
  // already taken (a typed password); bytes still waiting stay.
  virtual void WipeReceived() {}
  // Lends the caller's line beneath the driver, closed or not (Link::Lend);
  // nullptr when there is none or it is not connected.
  virtual ErrorOr<std::unique_ptr<LentLine>> Lend() { return std::unique_ptr<LentLine>(); }
};

struct PortState;
// Makes the driver for the node's channel values in `port` (the caller's
// line: serial/line_wiring.h).  nullptr: the node has no line.
using MakePortDriver = std::function<std::unique_ptr<PortDriver>(Session& s, PortState& port)>;

struct PortState {
  ChannelValues channel;
  // What to tell the operator when the session turns out to be remote and
  // the caller's line could not be had ("KORVASH_LINE is not set..."); the
  // node then runs on a line without carrier.  Empty when the line is there.
  std::string LineNotice;
  // A hang-up (SIGHUP) or a closed link (SIGPIPE) was signalled: a lost
  // carrier from then on.
  bool HangupSignalled = false;
  bool BrokenPipeSignalled = false;
  // The program hung up the caller (the time or the idle limit): every later
  // carrier test reports the carrier lost, so the session ends at the next
  // carrier watch even where the line itself stays up (a local node, a
  // modem that keeps the carrier).
  bool HungUp = false;
  // A SIGTERM asked the session to end; the carrier check ends it.
  bool TerminateRequested = false;
  bool PortIsOpen = false;
  // The caller's line descriptor that the waiter watches (-1: none), and
  // whether it is a terminal (a serial line, whose carrier loss may raise
  // no event for the waits).
  int WatchedLineFd = -1;
  bool WatchedLineIsTerminal = false;
  // The waiter's count of waits when a key loop last asked the line.
  uint64_t PortAskedAtWait = ~uint64_t{0};
  // The driver that serves a remote node, chosen at PortOpen through
  // `make_driver` (nullptr until then).
  std::unique_ptr<PortDriver> driver;
  MakePortDriver make_driver;
};

// A remote node whose line is not there: no carrier, nothing received,
// nothing sent.
std::unique_ptr<PortDriver> MakeNoLineDriver();

// Opens the node's port: node 0 is local and has none; otherwise the node's
// channels.cfg record chooses the driver.  False when the driver is not
// there (the FOSSIL check); the layer above then ends the program.
bool PortOpen(Session& s, PortState& port);
void PortClose(Session& s, PortState& port);
// Waits for room in the driver's buffer while the caller is there; what
// could not be sent before the carrier went (or a SIGTERM came) is dropped.
void PortSend(Session& s, PortState& port, std::string_view bytes);
bool PortCharReady(Session& s, PortState& port);
// PortCharReady without a system call: only what has already come.
bool PortCharWaiting(Session& s, PortState& port);
// PortCharReady at the first question after each wait, PortCharWaiting at
// the others: a key loop that waits whenever nothing has come asks the
// line once per wait (a wait ends at once while the line holds more).
bool PortCharArrived(Session& s, PortState& port);
int PortReadChar(Session& s, PortState& port);
// Whether the caller is still there: false after a hang-up by either side
// (a SIGHUP, a closed link, DTR dropped by the program); on a local node,
// whether the console is still there.  Takes the signals that came in into
// the port's state first (a SIGTERM sets TerminateRequested).
bool PortCarrier(Session& s, PortState& port);
void PortSetDtr(Session& s, PortState& port, int raise);
void PortFlushInput(Session& s, PortState& port);
// After a password: no buffer of the line keeps what was typed.
void PortWipeReceived(PortState& port);
// The caller's line lent by the port's driver, for a program that talks to
// the caller itself (a download); nullptr when the node has none.
ErrorOr<std::unique_ptr<LentLine>> PortLend(PortState& port);
void ReleaseTimeSlice(Session& s);

}  // namespace korvash
