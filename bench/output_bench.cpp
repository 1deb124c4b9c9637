// Output throughput to a remote caller: a long run of text lines from
// EmitLine through the port layer, the internal UART driver and the virtual
// 8250 into a socket whose other end is read as fast as it can be, in bytes
// per second, beside one large write of the same bytes to such a socket.
// The figure to reach: at least 0.2 of the bare register protocol's rate
// (below), each run's ratio taken against the protocol measured in that run.
//
// A third figure is the floor that the byte-by-byte register protocol sets
// by itself: the same bytes sent as the internal driver sends them (line
// status read, modem status read, holding register write, each a call
// through the I/O device interface) into a device that only stores them,
// with no line, no interrupts and no text handling.  The device is hidden
// from the optimiser (its address passes through an empty asm statement
// and its calls are not inlined), so every access stays a real call, as it
// is in the program.  No implementation of that protocol can be faster.
//
//   output_bench [--lines N] [--runs N]     (defaults 100000 lines of 80 bytes, 5 runs)
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_pty.h"
#include "fakes/fake_session.h"
#include "figures.h"
#include "host/records.h"
#include "platform/pc/serial_machine.h"
#include "platform/pc/vpc.h"
#include "serial/drivers.h"
#include "serial/line_wiring.h"
#include "serial/port.h"
#include "term/output.h"

using namespace korvash;
using namespace korvash::bench;
using korvash::testing::PortMachine;
using Steady = std::chrono::steady_clock;

namespace {

// Reads the socket until `expected` bytes have come; the moment the last
// one came.
class Reader {
 public:
  Reader(int fd, size_t expected) : fd_(fd), expected_(expected), thread_([this] { Run(); }) {}
  ~Reader() {
    if (thread_.joinable()) thread_.join();
  }
  Steady::time_point Done() {
    thread_.join();
    return done_;
  }
  size_t received() const { return received_; }

 private:
  void Run() {
    std::vector<char> buffer(1 << 16);
    while (received_ < expected_) {
      ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n <= 0) break;
      received_ += static_cast<size_t>(n);
    }
    done_ = Steady::now();
  }

  int fd_;
  size_t expected_;
  std::atomic<size_t> received_{0};
  Steady::time_point done_;
  std::thread thread_;
};

std::string Line(long n) {
  std::string line = "Line " + std::to_string(n) + " ";
  while (line.size() < 78) line += static_cast<char>('a' + line.size() % 26);
  return line;
}

// The lines as the caller receives them, one after the other.
std::string WholeText(long lines) {
  std::string text;
  for (long n = 0; n < lines; ++n) text += Line(n) + "\r\n";
  return text;
}

// Bytes per second through the program's output path.
double ThroughTheProgram(long lines, size_t& total) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  VirtualPc pc;
  testing::FakeSession fake;
  fake.services.pc = &pc;
  Node& s = fake.s;
  ChannelRecord channel = ChannelRecord::New();
  channel.SetCommPort(1);
  channel.SetPortBase(0x3F8);
  channel.SetPortIrq(4);
  channel.SetHandshake(1);
  fake.WriteRecord("channels.cfg", 1, channel);
  s.NodeNumber = 1;
  s.PortDriver = 0;
  s.TimeAllowed = 60;
  s.NodeLogon = static_cast<int16_t>(fake.clock.Now().MinuteOfDay());
  s.GraphicsMode = 0;
  s.PageLength = 0;
  CallerLineSettings settings;
  settings.line = "fd:" + std::to_string(pair[0]);
  WireCallerLine(s, s.port, std::move(settings));
  PortOpen(s, s.port);
  if (PortMachine(s.port) == nullptr) {
    std::fprintf(stderr, "output_bench: the port did not open\n");
    return 0;
  }

  // The text is made before the clock starts, as for the large write.
  std::vector<std::string> text;
  text.reserve(static_cast<size_t>(lines));
  for (long n = 0; n < lines; ++n) text.push_back(Line(n));
  total = static_cast<size_t>(lines) * 80;
  Reader reader(pair[1], total);
  const auto start = Steady::now();
  for (long n = 0; n < lines; ++n) {
    EmitLine(s, text[static_cast<size_t>(n)]);
    if (n % 1024 == 0) fake.console.written.clear();  // the operator's screen is not measured
  }
  PortMachine(s.port)->Flush();
  const auto end = reader.Done();
  const size_t got = reader.received();
  PortClose(s, s.port);
  s.port.driver.reset();
  s.port.make_driver = nullptr;
  close(pair[1]);
  if (got != total) {
    std::fprintf(stderr, "output_bench: the caller got %zu of %zu bytes\n", got, total);
    return 0;
  }
  return static_cast<double>(total) / std::chrono::duration<double>(end - start).count();
}

// Bytes per second of one large write of the same bytes.
double OneLargeWrite(long lines) {
  const std::string text = WholeText(lines);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  Reader reader(pair[1], text.size());
  const auto start = Steady::now();
  WriteAll(pair[0], text);
  const auto end = reader.Done();
  close(pair[0]);
  close(pair[1]);
  return static_cast<double>(text.size()) / std::chrono::duration<double>(end - start).count();
}

// The bare protocol: an 8250 that is always ready and keeps what it is sent.
class BareUart : public IoDevice {
 public:
  [[gnu::noinline]] uint8_t In(uint16_t port) override { return (port & 7) == 5 ? 0x60 : 0xB0; }
  [[gnu::noinline]] void Out(uint16_t, uint8_t value) override {
    buffer_[used_++] = value;
    if (used_ == buffer_.size()) used_ = 0;
  }
  size_t used() const { return used_; }

 private:
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 << 16);
  size_t used_ = 0;
};

[[gnu::noinline]] void SendBare(IoDevice& uart, std::string_view text) {
  IoDevice* device = &uart;
  for (unsigned char c : text) {
    // Whatever the optimiser knew of the device, it knows nothing now.
    asm volatile("" : "+r"(device));
    while (!(device->In(0x3FD) & 0x20)) {
    }
    while (!(device->In(0x3FE) & 0x10)) {
    }
    device->Out(0x3F8, c);
  }
}

// Bytes per second of the bare protocol.
double BareProtocol(long lines) {
  const std::string text = WholeText(lines);
  BareUart uart;
  IoDevice& device = uart;
  const auto start = Steady::now();
  SendBare(device, text);
  const auto end = Steady::now();
  if (uart.used() > text.size()) return 0;
  return static_cast<double>(text.size()) / std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = Option(argc, argv, "--lines", 100000);
  const long runs = Option(argc, argv, "--runs", 5);
  if (lines <= 0 || runs <= 0) {
    std::fprintf(stderr, "output_bench: --lines and --runs want positive numbers\n");
    return 2;
  }
  // The three in turns, so that each run sees the machine in one state.
  std::vector<double> ours, theirs, floor, of_write, of_floor;
  size_t total = 0;
  for (long run = 0; run < runs; ++run) {
    const double o = ThroughTheProgram(lines, total);
    const double t = OneLargeWrite(lines);
    const double f = BareProtocol(lines);
    if (o == 0 || t == 0 || f == 0) return 1;
    ours.push_back(o / 1e6);
    theirs.push_back(t / 1e6);
    floor.push_back(f / 1e6);
    of_write.push_back(o / t);
    of_floor.push_back(o / f);
  }
  const Spread o = SpreadOf(ours), t = SpreadOf(theirs), f = SpreadOf(floor),
               w = SpreadOf(of_write), r = SpreadOf(of_floor);
  std::printf("text                     %8zu bytes in %ld lines, %ld runs: min / median / max\n",
              total, lines, runs);
  std::printf(
      "EmitLine to the socket   %8.1f / %8.1f / %8.1f MB/s (%.1f ns a byte at the median)\n", o.min,
      o.median, o.max, 1e3 / o.median);
  std::printf("one large write          %8.1f / %8.1f / %8.1f MB/s\n", t.min, t.median, t.max);
  std::printf(
      "bare register protocol   %8.1f / %8.1f / %8.1f MB/s (%.1f ns a byte at the median)\n", f.min,
      f.median, f.max, 1e3 / f.median);
  std::printf("of the large write       %8.3f / %8.3f / %8.3f\n", w.min, w.median, w.max);
  std::printf("of the bare protocol     %8.3f / %8.3f / %8.3f\n", r.min, r.median, r.max);
  std::printf("target                   at least 0.2 of the bare protocol: %s\n",
              r.median >= 0.2 ? "met" : "NOT met");
  return 0;
}
