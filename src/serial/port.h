// The port layer: the only way the rest of the program reaches the caller.
//
// The operations work the same whatever driver serves the node; a
// PortDriver is one driver's way of carrying them out (the FOSSIL, the
// extended INT 14h interface, the internal UART driver, or no line at all).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace korvash {

struct Session;

class PortDriver {
 public:
  virtual ~PortDriver() = default;
  // Sets up the driver for the session's channel values (CommPort, PortBase,
  // PortIrq, Handshake).  Returns false when the driver is not there (the
  // FOSSIL check).
  virtual bool Open(Session& s) = 0;
  virtual void Close(Session& s) = 0;
  virtual void Send(Session& s, std::string_view bytes) = 0;
  virtual bool CharReady(Session& s) = 0;
  // Whether a byte that the line has already delivered waits, without
  // asking the system for more (a listing's check between its lines).
  virtual bool CharWaiting(Session& s) { return CharReady(s); }
  virtual uint8_t ReadChar(Session& s) = 0;
  virtual bool Carrier(Session& s) = 0;
  virtual void SetDtr(Session& s, bool raise) = 0;
  // The descriptor the program's waits poll for the caller's bytes; -1 none.
  virtual int InputFd() const = 0;
  // Overwrites every copy the driver and the line below it keep of bytes
  // already taken (a typed password); bytes still waiting stay.
  virtual void WipeReceived(Session&) {}
};

// A remote node whose line is not there: no carrier, nothing received,
// nothing sent.
std::unique_ptr<PortDriver> MakeNoLineDriver();

// Opens the node's port: node 0 is local and has none; otherwise the node's
// channels.cfg record chooses the driver.  False when the driver is not
// there (the FOSSIL check); the layer above then ends the program.
bool PortOpen(Session& s);
void PortClose(Session& s);
void PortSend(Session& s, std::string_view bytes);
bool PortCharReady(Session& s);
// PortCharReady without a system call: only what has already come.
bool PortCharWaiting(Session& s);
// PortCharReady at the first question after each wait, PortCharWaiting at
// the others: a key loop that waits whenever nothing has come asks the
// line once per wait (a wait ends at once while the line holds more).
bool PortCharArrived(Session& s);
int PortReadChar(Session& s);
// Whether the caller is still there: false after a hang-up by either side
// (a SIGHUP, a closed link, DTR dropped by the program); on a local node,
// whether the console is still there.  Takes the signals that came in into
// the session first (a SIGTERM sets TerminateRequested).
bool PortCarrier(Session& s);
void PortSetDtr(Session& s, int raise);
void PortFlushInput(Session& s);
// After a password: no buffer of the line keeps what was typed.
void PortWipeReceived(Session& s);
void ReleaseTimeSlice(Session& s);

}  // namespace korvash
