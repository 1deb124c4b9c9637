// The caller's line (KORVASH_LINE) wired into the port layer.
//
// WireCallerLine sets the port's `make_driver`, which PortOpen calls with
// the node's channel values in the port's state: the link is made at the
// first PortOpen and kept for the run (a download closes and opens the port
// again and keeps its caller); each PortOpen builds the node's serial
// machine on it (the 8250 at PortBase on PortIrq, the 8259, INT 14h) and
// returns the driver that PortDriver names.  The line's queued output is
// flushed before every wait of the program.
//
// When the line cannot be had the node gets the no-line driver: KORVASH_LINE
// unset or malformed (the port's LineNotice says so when the session is
// remote), a line that cannot be opened, or a UART missing at PortBase for
// the drivers that use it (these two are told at once, on the console and
// standard error).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/line/line_charset.h"
#include "platform/line/link.h"
#include "platform/line/transcript.h"
#include "platform/pc/serial_machine.h"

namespace korvash {

struct Session;
struct PortState;

struct CallerLineSettings {
  std::optional<std::string> line;  // KORVASH_LINE; nullopt when unset
  // The line itself, where the program has found it already (door32:, whose
  // drop file names it); it then stands for `line`.
  std::optional<LineAddress> address;
  LineCharset charset = LineCharset::kCp437;  // KORVASH_LINE_CHARSET
  LinkOptions link_options;
  SerialMachineOptions machine_options;  // fossil_present from KORVASH_FOSSIL
  // KORVASH_TRANSCRIPT: the caller's line is recorded there (the node
  // number and the report are filled in when the link is made).
  std::optional<TranscriptSettings> transcript;
  // Makes the link of a parsed line; unset: MakeLink.  Tests put a fake here.
  std::function<std::unique_ptr<Link>(const LineAddress&, const LinkOptions&)> make_link;
};

// KORVASH_LINE, KORVASH_LINE_CHARSET, KORVASH_FOSSIL and KORVASH_TRANSCRIPT
// from the environment; a bad KORVASH_LINE_CHARSET is the error.
ErrorOr<CallerLineSettings> CallerLineSettingsFromEnvironment();

// Called once, after the session record exists and before StartSession.
void WireCallerLine(Session& s, PortState& port, CallerLineSettings settings);

}  // namespace korvash
