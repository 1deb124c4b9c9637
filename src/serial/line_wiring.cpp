#include "serial/line_wiring.h"

#include <cstdlib>

#include <fmt/format.h>

#include <utility>

#include "host/session.h"
#include "host/session_io.h"
#include "platform/clock/waiter.h"
#include "platform/console/console.h"
#include "platform/line/transcript_link.h"
#include "platform/pc/vpc.h"
#include "platform/posix/processes.h"
#include "serial/drivers.h"
#include "serial/port.h"
#include "serial/uart_driver.h"

namespace korvash {

namespace {

constexpr char kNoLineNotice[] =
    "KORVASH_LINE is not set: the node runs without the caller's line (no carrier)";

// What lives for the whole run: the link, made at the first PortOpen, and
// the program's one internal UART driver.
struct CallerLine {
  CallerLineSettings settings;
  std::optional<LineAddress> address;
  std::unique_ptr<Link> link;
  std::unique_ptr<InternalUart> uart;
  // The bytes the current machine's UART has not yet handed to the link.
  std::weak_ptr<LinkReceiver> receiver;
  // The listening socket the waits watch for other callers (-1: none).
  int others_fd = -1;
};

std::string NodeText(const Session& s) {
  return std::to_string(s.NodeNumber);
}

// Tells the operator what is wrong with the line; the node then has none.
std::unique_ptr<PortDriver> NoLine(Session& s, const std::string& problem) {
  TellOperator(s, problem + "; node " + NodeText(s) + " has no line.");
  return MakeNoLineDriver();
}

std::unique_ptr<PortDriver> MakeDriver(Session& s, PortState& port,
                                       const std::shared_ptr<CallerLine>& line) {
  // The machine of an earlier PortOpen goes first: the new one takes the
  // same I/O ports and vectors.
  port.driver.reset();
  if (!line->address) return MakeNoLineDriver();
  if (s.io.pc == nullptr) return NoLine(s, "the serial hardware is not set up");

  if (!line->link) {
    LinkOptions& options = line->settings.link_options;
    options.ask_terminal_type = line->settings.charset == LineCharset::kAuto;
    line->link = line->settings.make_link ? line->settings.make_link(*line->address, options)
                                          : MakeLink(*line->address, options);
    // The charset inside the transcript: the transcript keeps the code page
    // 437 bytes the program sent.
    line->link = WithLineCharset(std::move(line->link), line->settings.charset);
    if (line->settings.transcript) {
      TranscriptSettings transcript = *line->settings.transcript;
      transcript.node = s.NodeNumber;
      // A transcript that cannot be written is the operator's to know: on
      // the console, and on standard error where that is elsewhere.
      if (!transcript.report) {
        transcript.report = [&s](const std::string& message) { TellOperator(s, message); };
      }
      line->link = WithTranscript(std::move(line->link), std::move(transcript));
    }
  }
  if (!line->uart) {
    auto uart = InternalUart::Create(*s.io.pc, s.io.waiter);
    if (uart.is_error()) return NoLine(s, "the UART driver: " + uart.error().message());
    line->uart = uart.release_value();
  }

  SerialChannel channel;
  channel.comm_port = port.channel.CommPort;
  channel.port_base = port.channel.PortBase;
  channel.port_irq = port.channel.PortIrq;
  auto built = SerialMachine::Build(*s.io.pc, *line->link, channel, line->settings.machine_options);
  if (built.is_error()) return NoLine(s, "the serial hardware: " + built.error().message());
  std::unique_ptr<SerialMachine> machine = built.release_value();

  const DriverKind kind = DriverKindOf(s.PortDriver);
  if (kind != DriverKind::kExtended && machine->uart() == nullptr) {
    return NoLine(s, fmt::format("channels.cfg record {} gives the I/O address {:X}h, where there "
                                 "is no UART",
                                 NodeText(s), port.channel.PortBase));
  }
  if (auto opened = machine->OpenLine(); opened.is_error()) {
    return NoLine(s, "the caller's line: " + opened.error().message());
  }

  line->receiver = machine->shared_receiver();
  std::unique_ptr<SerialPortDriver> driver =
      MakeSerialDriver(kind, std::move(machine), *line->uart);
  driver->KeepAlive(line);
  return driver;
}

}  // namespace

ErrorOr<CallerLineSettings> CallerLineSettingsFromEnvironment() {
  CallerLineSettings settings;
  settings.line = sys::GetEnv("KORVASH_LINE");
  settings.charset = TRY(ParseLineCharset(sys::GetEnv("KORVASH_LINE_CHARSET").value_or("")));
  std::optional<std::string> fossil = sys::GetEnv("KORVASH_FOSSIL");
  settings.machine_options.fossil_present = FossilPresent(fossil ? fossil->c_str() : nullptr);
  // For tests only: a shorter time for a stalled caller during a download
  // (milliseconds), so that a test need not wait the whole minute.
  if (auto stall = sys::GetEnv("KORVASH_TEST_DOWNLOAD_STALL_MS"); stall && !stall->empty()) {
    char* end = nullptr;
    const long ms = std::strtol(stall->c_str(), &end, 10);
    if (end != nullptr && *end == '\0' && ms > 0) {
      settings.link_options.lent_stall_limit = std::chrono::milliseconds(ms);
    }
  }
  // Set but empty records nothing, as unset does.
  if (std::optional<std::string> path = sys::GetEnv("KORVASH_TRANSCRIPT"); path && !path->empty()) {
    settings.transcript.emplace();
    settings.transcript->path = *path;
  }
  return settings;
}

void WireCallerLine(Session& s, PortState& port, CallerLineSettings settings) {
  auto line = std::make_shared<CallerLine>();
  if (settings.address) {
    line->address = *settings.address;
  } else if (!settings.line) {
    port.LineNotice = kNoLineNotice;
  } else if (auto address = ParseLineAddress(*settings.line); address.is_error()) {
    port.LineNotice =
        address.error().message() + "; the node runs without the caller's line (no carrier)";
  } else {
    line->address = address.release_value();
  }
  line->settings = std::move(settings);

  std::weak_ptr<CallerLine> flushed = line;
  Waiter* waiter = &s.io.waiter;
  s.io.waiter.AddFlusher([flushed, waiter] {
    auto alive = flushed.lock();
    if (!alive || !alive->link) return;
    if (auto receiver = alive->receiver.lock()) receiver->BeforeWait();
    alive->link->Flush();
    // A listening line turns away every other caller who knocked; the wait
    // watches for the next one.
    if (const int others = alive->link->OthersFd(); others != alive->others_fd) {
      if (alive->others_fd >= 0) waiter->Unwatch(alive->others_fd);
      if (others >= 0) waiter->Watch(others);
      alive->others_fd = others;
    }
    if (alive->others_fd >= 0) alive->link->TurnAwayOthers();
  });
  s.io.waiter.AddFlushDue([flushed]() -> std::optional<Waiter::TimePoint> {
    auto alive = flushed.lock();
    if (!alive || !alive->link) return std::nullopt;
    // The caller went (a write found the peer gone) and the modem status
    // the drivers last saw still has the carrier: the wait ends at once, so
    // that the program looks again and sees the loss; the line itself will
    // not wake it any more.
    auto receiver = alive->receiver.lock();
    if (receiver && receiver->status().carrier && !alive->link->Connected()) {
      receiver->RefreshStatus();  // once: the next wait blocks again
      return Waiter::TimePoint::min();
    }
    return alive->link->FlushDue();
  });
  port.make_driver = [line](Session& session, PortState& node_port) {
    return MakeDriver(session, node_port, line);
  };
}

}  // namespace korvash
