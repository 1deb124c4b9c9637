/*
 * Drives the link through real descriptors: socket pairs, pipes, pseudo-terminals and loopback
 * TCP, with the test holding the far end. A test builds a LineAddress, gets a Link from MakeLink
 * and calls Open, then compares what Send and Flush put on the far end, and what WaitForInput and
 * Receive bring back, with exact bytes. The LendLine tests hand the descriptor out with Lend, run
 * Carry until the child, the caller or a signal ends it, and destroy the lent object to get the
 * line back. Tests that replace standard descriptors for good or install signal handlers run
 * through RunInChild.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness/packet_reader.h"
#include "harness/run_in_child.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "fakes/link_fake.h"
#include "platform/line/link.h"
#include "platform/posix/signals.h"
#include "platform/posix/sockets.h"

namespace korvash {
namespace {

using namespace std::chrono_literals;

using testing::RunInChild;

// The result is poll's count and `revents` is not looked at, so a hang-up or end of file counts as
// readable too. A caller that must tell data from the end has to read as well.
bool Readable(int fd, int timeout_ms = 0) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

// Reads from `fd` until `count` bytes came or `timeout` passed.
std::string ReadSome(int fd, size_t count, std::chrono::milliseconds timeout = 2000ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    if (!Readable(fd, 20)) continue;
    char buffer[4096];
    // Asking for no more than is still missing leaves later bytes in the descriptor for the next
    // check; several tests read one stream in pieces.
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

// Unlike ReadSome this may return more than `count`: Receive is offered the whole buffer, so
// surplus bytes show up as a mismatch in the caller's comparison. An ended link does not stop the
// loop early; the two-second deadline does.
std::string ReceiveSome(Link& link, size_t count) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + 2s;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    link.WaitForInput(20ms);
    uint8_t buffer[256];
    size_t n = link.Receive(buffer);
    got.append(reinterpret_cast<char*>(buffer), n);
  }
  return got;
}

// One write has to take everything, so this suits only amounts the socket, pipe or terminal can
// hold. A failed ASSERT returns from this helper alone; the calling test goes on.
void WriteAll(int fd, std::string_view bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

LineAddress FdSpec(LineAddress::Kind kind, int fd) {
  LineAddress address;
  address.kind = kind;
  address.fd = fd;
  return address;
}

// A raw link on one end of a socket pair; `peer` is the caller's end.
struct SocketLine {
  explicit SocketLine(LinkOptions options = {}, LineAddress::Kind kind = LineAddress::Kind::kFd,
                      int type = SOCK_STREAM) {
    int ends[2];
    // EXPECT, not ASSERT, in here: ASSERT returns from its function with a value expression that a
    // constructor does not allow.
    EXPECT_EQ(socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends), 0);
    ours = ends[0];
    peer = ends[1];
    link = MakeLink(FdSpec(kind, ours), std::move(options));
    auto opened = link->Open();
    EXPECT_FALSE(opened.is_error()) << opened.error().message();
  }
  ~SocketLine() {
    // The link is destroyed while its descriptor is still open. The fixture owns both ends and
    // closes them itself afterwards.
    link.reset();
    close(ours);
    close(peer);
  }
  int ours = -1;
  int peer = -1;
  std::unique_ptr<Link> link;
};

TEST(RawLink, CarriesBytesBothWaysUnchanged) {
  SocketLine line;
  EXPECT_EQ(line.link->WaitFd(), line.ours);
  // The length is given because of the NUL inside. 255 and the CR NUL pair are what Telnet framing
  // would change, so a raw line has to show them untouched in both directions.
  const std::string bytes("\xff\r\0\n\x1b[0m", 8);
  WriteAll(line.peer, bytes);
  EXPECT_EQ(ReceiveSome(*line.link, bytes.size()), bytes);
  line.link->Send(bytes);
  EXPECT_FALSE(Readable(line.peer));  // queued until flushed
  line.link->Flush();
  EXPECT_EQ(ReadSome(line.peer, bytes.size()), bytes);
  // Without modem lines a connected link reports the first three fields as true; the fourth, ring,
  // stays false.
  EXPECT_EQ(line.link->Status(), (ModemStatus{true, true, true, false}));
}

TEST(RawLink, OpeningABadDescriptorFails) {
  auto link = MakeLink(FdSpec(LineAddress::Kind::kFd, 999));
  auto opened = link->Open();
  ASSERT_TRUE(opened.is_error());
  EXPECT_EQ(opened.error().message(), "KORVASH_LINE: descriptor 999 is not open");
  EXPECT_FALSE(link->Connected());
  EXPECT_EQ(link->WaitFd(), -1);
}

TEST(RawLink, ALongRunOfBytesTakesFewWrites) {
  // A SOCK_SEQPACKET socket keeps the bounds of each write, so the number of messages the reader
  // gets is the number of writes the link made. A stream socket would merge them and hide the
  // count.
  SocketLine line({}, LineAddress::Kind::kFd, SOCK_SEQPACKET);
  constexpr size_t kTotal = 200000;
  testing::PacketReader reader(line.peer);
  for (size_t i = 0; i < kTotal; ++i) {
    // A period of 251 does not divide the usual power-of-two buffer sizes. Losing a block of 256
    // bytes, for example, would shift the pattern by 5 and fail the comparison below, where a
    // period of 256 would look unchanged.
    uint8_t byte = static_cast<uint8_t>(i % 251);
    line.link->Send(std::span<const uint8_t>(&byte, 1));  // as a UART driver sends
  }
  line.link->Flush();
  line.link->SetDtr(false);  // the end of the stream for the reader
  reader.Join();
  ASSERT_EQ(reader.received().size(), kTotal);
  for (size_t i = 0; i < kTotal; ++i) {
    ASSERT_EQ(static_cast<uint8_t>(reader.received()[i]), i % 251) << "byte " << i;
  }
  // The bound grows with the bytes divided by the write threshold, not with the 200000 Send calls;
  // the 2 allows for a partial last write and one more.
  EXPECT_LE(reader.messages(), kTotal / kLinkWriteThreshold + 2);
}

TEST(RawLink, ThePeerClosingIsALostCarrierAndTheWaitStaysQuiet) {
  SocketLine line;
  WriteAll(line.peer, "last");
  // shutdown ends the stream but leaves `peer` a valid number for the fixture to close. Bytes
  // already sent stay queued, so the link has to deliver "last" before it reports the loss.
  shutdown(line.peer, SHUT_RDWR);
  EXPECT_EQ(ReceiveSome(*line.link, 4), "last");
  uint8_t buffer[16];
  EXPECT_EQ(line.link->Receive(buffer), 0u);
  EXPECT_FALSE(line.link->Connected());
  EXPECT_FALSE(line.link->Status().carrier);
  // A descriptor at end of file polls as ready each time, so a wait that still watched the ended
  // socket would return at once and turn the program's idle loop into a busy one.
  EXPECT_FALSE(line.link->WaitForInput(10ms));
  // The descriptor the waits watch is still open and never wakes them.
  int fd = line.link->WaitFd();
  EXPECT_EQ(fd, line.ours);
  EXPECT_GE(fcntl(fd, F_GETFD), 0);
  // The ended socket would poll as ready here. Quiet on the same number means that the number no
  // longer leads to that socket.
  EXPECT_FALSE(Readable(fd, 10));
}

TEST(RawLink, DroppingDtrHangsUpForGoodAfterTheLastWords) {
  SocketLine line;
  line.link->Send(std::string_view("Goodbye\r\n"));
  line.link->SetDtr(false);
  EXPECT_EQ(ReadSome(line.peer, 100), "Goodbye\r\n");  // then the end: ReadSome stops at 0
  char byte;
  EXPECT_EQ(read(line.peer, &byte, 1), 0);
  line.link->SetDtr(true);
  EXPECT_FALSE(line.link->Connected());
  EXPECT_FALSE(line.link->Status().carrier);
  line.link->Send(std::string_view("nobody"));
  line.link->Flush();
  // An ended stream is readable as well, so readiness alone proves nothing; only a read that
  // brings bytes would mean that "nobody" got through.
  EXPECT_FALSE(Readable(line.peer) && read(line.peer, &byte, 1) > 0);
  EXPECT_FALSE(Readable(line.link->WaitFd()));
}

TEST(RawLink, AStalledPeerCostsBytesNotTheProgram) {
  LinkOptions options;
  options.stall_limit = 150ms;
  SocketLine line(options);
  std::string chunk(64 * 1024, 'x');
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 32; ++i) line.link->Send(chunk);  // 2 MiB nobody reads
  line.link->Flush();
  auto took = std::chrono::steady_clock::now() - start;
  // Waiting out the 150 ms limit for each of the 32 chunks would take 4.8 s. Staying under 3 s
  // shows that the stall is not paid for again with each Send.
  EXPECT_LT(took, 3s);
  EXPECT_GT(line.link->DroppedOutput(), 0u);
  EXPECT_TRUE(line.link->Connected());
  // A sender that asks for room (the extended interface's 12h) is not kept
  // waiting either.
  line.link->Send(chunk);
  auto asked = std::chrono::steady_clock::now();
  // Room for at least half the capacity has to be there at once, though the call permits a wait of
  // 1000 ms and the peer still reads nothing.
  EXPECT_GE(line.link->SendRoom(1000ms), kLinkSendCapacity / 2);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 100ms);
  // The peer reads again: what is sent from now on arrives, after what was
  // queued since the stall.
  auto read_all = [&] {
    std::string got;
    // A gap of 100 ms counts as the end of what the link has sent so far; the socket itself stays
    // open.
    while (Readable(line.peer, 100)) {
      char buffer[65536];
      ssize_t n = read(line.peer, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  };
  std::string drained = read_all();
  EXPECT_EQ(drained.find_first_not_of('x'), std::string::npos);
  line.link->Send(std::string_view("after"));
  line.link->Flush();
  std::string rest = read_all();
  ASSERT_GE(rest.size(), 5u);
  EXPECT_EQ(rest.substr(rest.size() - 5), "after");
  // The first byte that is not an 'x' is the 'a' of "after": output was dropped, but nothing
  // foreign got into the stream and nothing follows the new bytes.
  EXPECT_EQ(rest.find_first_not_of('x'), rest.size() - 5);
}

TEST(TelnetLink, NegotiatesFramesAndUndoesEnter) {
  SocketLine line({}, LineAddress::Kind::kTelnetFd);
  line.link->Flush();
  // Four offers of three bytes each: WILL ECHO, WILL SGA, WILL BINARY and DO BINARY, in the order
  // TelnetCodec::Start makes them.
  EXPECT_EQ(ReadSome(line.peer, 12),
            std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 12));
  // Twelve bytes become six: DO 24 is taken out as a negotiation, 'a' stays, IAC IAC gives one
  // 255, CR NUL gives CR, and CR LF gives CR. The literals are split because a hex escape would
  // swallow a following 'a', 'b' or 'd' as another digit.
  WriteAll(line.peer, std::string("\xff\xfd\x18"
                                  "a\xff\xff"
                                  "b\r\0c\r\n",
                                  12));
  EXPECT_EQ(ReceiveSome(*line.link, 6),
            "a\xff"
            "b\rc\r");
  line.link->Send(
      std::string_view("\xff"
                       "d"));
  line.link->Flush();
  // The refusal (WONT 24) was queued while the input was received, so it precedes the data sent
  // later, in which 255 is doubled: three bytes and three bytes.
  EXPECT_EQ(ReadSome(line.peer, 6),
            "\xff\xfc\x18\xff\xff"
            "d");
}

TEST(StdioLink, UsesStandardInputAndOutputAndPutsTheirFlagsBack) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  WriteAll(in[1], "ping");
  // Descriptors 0 and 1 are replaced in the child, so the test program keeps its own standard
  // input and output.
  RunInChild([&] {
    // Standard output becomes the line: what goes wrong is told on
    // standard error and in the exit status.
    auto check = [](bool ok, const char* what) {
      if (!ok) {
        std::fprintf(stderr, "stdio link: %s\n", what);
        _exit(1);
      }
    };
    check(dup2(in[0], 0) == 0 && dup2(out[1], 1) == 1, "dup2");
    close(in[1]);
    close(out[0]);
    {
      // A default LineAddress selects standard input and output. The inner block destroys the link
      // before the flags are looked at again: O_NONBLOCK belongs to the open file, which other
      // processes may share, so leaving it set would outlast the link.
      auto link = MakeLink(LineAddress{});
      check(!link->Open().is_error(), "open");
      check(link->WaitFd() == 0, "the waits watch standard input");
      check(fcntl(0, F_GETFL) & O_NONBLOCK, "standard input is non-blocking");
      check(ReceiveSome(*link, 4) == "ping", "received");
      link->Send(std::string_view("pong"));
      link->Flush();
    }
    check(!(fcntl(0, F_GETFL) & O_NONBLOCK), "standard input's flags back");
    check(!(fcntl(1, F_GETFL) & O_NONBLOCK), "standard output's flags back");
    // _exit skips the exit handlers and stdio buffers inherited from the test program, which would
    // otherwise run or be written a second time, the latter into the line.
    _exit(0);
  });
  close(in[0]);
  // With the parent's copy of the write end gone, a child that ends without writing gives ReadSome
  // an end of file instead of a wait for the deadline. `in[1]` stays open until the end, so the
  // child's input does not run out early.
  close(out[1]);
  EXPECT_EQ(ReadSome(out[0], 4), "pong");
  close(in[1]);
  close(out[0]);
}

// A pseudo-terminal's slave as the serial device.
struct PtyLine {
  // The fixture keeps `slave` open beside the link's own opening of `path`. Terminal modes belong
  // to the device, so tcgetattr on `slave` shows what the link set, and what it put back after it
  // is gone.
  PtyLine() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    path = ttyname(slave);
  }
  ~PtyLine() {
    if (master >= 0) close(master);
    close(slave);
  }
  int master = -1;
  int slave = -1;
  std::string path;
};

TEST(TtyLink, IsRawWithSpeedAndFramingAsFound) {
  PtyLine pty;
  struct termios found;
  ASSERT_EQ(tcgetattr(pty.slave, &found), 0);
  // Starts from line editing, echo and flow control, so that the checks below see the link change
  // them rather than find them already off.
  found.c_lflag |= ICANON | ECHO;
  found.c_iflag |= ICRNL | IXON;
  cfsetispeed(&found, B2400);
  cfsetospeed(&found, B2400);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &found), 0);

  LineAddress address;
  address.kind = LineAddress::Kind::kTty;
  address.path = pty.path;
  {
    auto link = MakeLink(address);
    ASSERT_FALSE(link->Open().is_error());
    struct termios now;
    ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
    EXPECT_FALSE(now.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(now.c_iflag & (ICRNL | IXON));
    EXPECT_FALSE(now.c_oflag & OPOST);
    EXPECT_EQ(cfgetospeed(&now), static_cast<speed_t>(B2400));

    // With ICRNL the CR would arrive as a LF, and with IXON the 0x13 (XOFF) would be swallowed as
    // flow control. Output processing would likewise turn the LF sent below into CR LF.
    WriteAll(pty.master, "ab\r\x13");
    EXPECT_EQ(ReceiveSome(*link, 4), "ab\r\x13");
    link->Send(std::string_view("x\n"));
    link->Flush();
    EXPECT_EQ(ReadSome(pty.master, 2), "x\n");
    // A pseudo-terminal has no modem lines: the carrier is there until the
    // other side hangs up.
    EXPECT_TRUE(link->Status().carrier);
  }
  struct termios after;
  // The link was destroyed with the block above, and its destructor put the modes found at Open
  // back.
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_iflag & IXON);
}

TEST(TtyLink, RawModesKeepTheCharacterFormat) {
  // (A pseudo-terminal always reads back 8 bits without parity, so the
  // format is checked on the modes themselves.)
  struct termios found = {};
  found.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | CLOCAL;
  found.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INPCK;
  found.c_oflag = OPOST | ONLCR;
  found.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
  cfsetispeed(&found, B9600);
  cfsetospeed(&found, B9600);
  struct termios raw = sys::RawLineModes(found);
  EXPECT_EQ(raw.c_cflag, found.c_cflag | CREAD);
  // Parity checking is part of the format and stays. ICRNL, IXON and IXOFF would alter or swallow
  // bytes and ISTRIP would cut the eighth bit, so these are cleared.
  EXPECT_EQ(raw.c_iflag, static_cast<tcflag_t>(INPCK));
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_lflag, 0u);
  EXPECT_EQ(cfgetispeed(&raw), static_cast<speed_t>(B9600));
  // `found` has zero here, which would let a read return nothing at once. One byte as the minimum,
  // with no timer, makes a blocking read return as soon as something has come.
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
}

TEST(TtyLink, HangUpOfTheOtherSideIsALostCarrier) {
  PtyLine pty;
  LineAddress address;
  address.kind = LineAddress::Kind::kTty;
  address.path = pty.path;
  auto link = MakeLink(address);
  ASSERT_FALSE(link->Open().is_error());
  close(pty.master);
  // Keeps the fixture from closing this number a second time, when it may belong to another
  // descriptor.
  pty.master = -1;
  uint8_t buffer[8];
  // Gives the link 50 waits of at most 20 ms, about a second, to notice the hang-up, and stops as
  // soon as it has.
  for (int i = 0; i < 50 && link->Connected(); ++i) {
    link->WaitForInput(20ms);
    link->Receive(buffer);
  }
  EXPECT_FALSE(link->Connected());
  EXPECT_FALSE(link->Status().carrier);
}

TEST(TtyLink, ModemLinesCarryCarrierDtrAndRts) {
  PtyLine pty;
  FakeModemLines modem;
  LinkOptions options;
  options.modem_lines = &modem;
  LineAddress address;
  address.kind = LineAddress::Kind::kTty;
  address.path = pty.path;
  auto link = MakeLink(address, options);
  ASSERT_FALSE(link->Open().is_error());
  EXPECT_EQ(link->Status(), (ModemStatus{true, true, true, false}));
  // DTR and RTS are the program's own outputs and do not show in the status; with carrier, DSR and
  // CTS absent only the ring remains.
  modem.bits = TIOCM_DTR | TIOCM_RTS | TIOCM_RNG;
  EXPECT_EQ(link->Status(), (ModemStatus{false, false, false, true}));
  // With modem lines, DTR is the modem's: the device stays open.
  link->SetDtr(false);
  link->SetDtr(true);
  link->SetRts(false);
  EXPECT_THAT(modem.calls, ::testing::ElementsAre("drop DTR", "raise DTR", "drop RTS"));
  EXPECT_TRUE(link->Connected());
  link->Send(std::string_view("still"));
  link->Flush();
  EXPECT_EQ(ReadSome(pty.master, 5), "still");
}

// A listening line on any free port of the loopback.
LineAddress LoopbackListen(LineAddress::Kind kind = LineAddress::Kind::kListen) {
  LineAddress address;
  address.kind = kind;
  address.host = "127.0.0.1";
  return address;
}

// Connects to the port a notice names, as a caller would.
int ConnectTo(const std::string& notice) {
  const std::string prefix = "korvash: listening on 127.0.0.1:";
  if (notice.rfind(prefix, 0) != 0) return -1;
  std::string digits = notice.substr(prefix.size());
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  int port = std::stoi(digits);
  if (port == 0 || port > 65535) return -1;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(ListenLink, WaitsForOneCallerOnAnyFreePortAndKeepsHim) {
  for (auto kind : {LineAddress::Kind::kListen, LineAddress::Kind::kTelnetListen}) {
    std::string notice;
    int caller = -1;
    LinkOptions options;
    // Open calls this once the port is listening and before it waits. Dialling from here lets one
    // thread play both sides; after Open returned would be too late, since Open waits for a
    // caller.
    options.notice = [&](const std::string& line) {
      notice = line;
      caller = ConnectTo(line);  // the backlog takes it before the accept
    };
    auto link = MakeLink(LoopbackListen(kind), options);
    ASSERT_FALSE(link->Open().is_error());
    ASSERT_GE(caller, 0) << notice;
    EXPECT_TRUE(link->Connected());
    if (kind == LineAddress::Kind::kTelnetListen) {
      link->Flush();
      // Takes all twelve bytes of the offers, though only the first three are compared; what was
      // left would get in front of "yes" below. That "yes" comes next also shows that the second
      // Open made no new offers.
      EXPECT_EQ(ReadSome(caller, 12).substr(0, 3), "\xff\xfb\x01");
    }
    // The port is opened again after a download: the same caller.
    notice.clear();
    ASSERT_FALSE(link->Open().is_error());
    EXPECT_TRUE(notice.empty());
    WriteAll(caller, "hi");
    EXPECT_EQ(ReceiveSome(*link, 2), "hi");
    link->Send(std::string_view("yes"));
    link->Flush();
    EXPECT_EQ(ReadSome(caller, 3), "yes");
    close(caller);
  }
}

TEST(ListenLink, NamesTheBoundPortOnStandardError) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  int saved = dup(2);
  ASSERT_EQ(dup2(ends[1], 2), 2);
  int caller = -1;
  std::string notice;
  // No notice callback is set, so the port is named on descriptor 2, here a pipe. Open blocks
  // until somebody calls, so a second thread has to read the line and dial.
  std::thread dialer([&] {
    while (notice.find('\n') == std::string::npos) {
      std::string more = ReadSome(ends[0], 1);
      if (more.empty()) break;
      notice += more;
    }
    if (!notice.empty() && notice.back() == '\n') {
      caller = ConnectTo(notice.substr(0, notice.size() - 1));
    }
  });
  auto link = MakeLink(LoopbackListen());
  auto opened = link->Open();
  // `caller` and `notice` have no lock; this thread looks at them only after the join. Standard
  // error is put back before the first ASSERT that could leave the test.
  dialer.join();
  dup2(saved, 2);
  close(saved);
  close(ends[0]);
  close(ends[1]);
  ASSERT_FALSE(opened.is_error()) << opened.error().message();
  EXPECT_GE(caller, 0) << notice;
  close(caller);
}

TEST(ListenLink, ASignalEndsTheWaitForACaller) {
  RunInChild([] {
    ASSERT_FALSE(InstallSignalHandlers().is_error());
    LinkOptions options;
    // The signal arrives before the wait for a caller begins, so Open has to notice one that is
    // already pending, not just one that interrupts the wait. It stays pending for the program to
    // take.
    options.notice = [](const std::string&) { raise(SIGTERM); };
    auto link = MakeLink(LoopbackListen(), options);
    auto opened = link->Open();
    ASSERT_TRUE(opened.is_error());
    EXPECT_EQ(opened.error().message(), "no caller came: the wait was ended by a signal");
    EXPECT_EQ(TakePendingSignal(), SIGTERM);
  });
}

TEST(LendLine, RawLinesLendTheirDescriptorInBlockingMode) {
  PtyLine pty;
  auto link = MakeLink(FdSpec(LineAddress::Kind::kFd, pty.slave));
  ASSERT_FALSE(link->Open().is_error());
  EXPECT_TRUE(fcntl(pty.slave, F_GETFL) & O_NONBLOCK);
  link->Send(std::string_view("before"));
  {
    auto lent = link->Lend();
    ASSERT_FALSE(lent.is_error()) << lent.error().message();
    EXPECT_EQ(lent.value()->input_fd(), pty.slave);
    EXPECT_EQ(lent.value()->output_fd(), pty.slave);
    // A transfer program expects reads and writes that block. Destroying the lent object at the
    // end of the block makes the descriptor non-blocking again for the link.
    EXPECT_FALSE(fcntl(pty.slave, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(ReadSome(pty.master, 6), "before");  // what was queued went first
  }
  EXPECT_TRUE(fcntl(pty.slave, F_GETFL) & O_NONBLOCK);
  WriteAll(pty.master, "back");
  EXPECT_EQ(ReceiveSome(*link, 4), "back");
}

// A stand-in for a transfer program on a thread of the test: it runs
// `body` on the lent line's descriptor, then tells Carry() it has ended.
struct Child {
  explicit Child(std::function<void()> body) {
    EXPECT_EQ(pipe(end), 0);
    thread = std::thread([this, body = std::move(body)] {
      body();
      // Closing the write end is the sign of the ending: the read end, which the test passes to
      // Carry, then reports end of file.
      close(end[1]);
    });
  }
  ~Child() {
    // `body` may use the test's locals by reference, so the thread has to finish before they go;
    // tests declare the Child after them. A test that joined earlier leaves nothing to join.
    if (thread.joinable()) thread.join();
    close(end[0]);
  }
  int end[2] = {-1, -1};
  std::thread thread;
};

TEST(LendLine, TelnetLinesRelayWithTheFramingKept) {
  SocketLine line({}, LineAddress::Kind::kTelnetFd);
  line.link->Flush();
  ReadSome(line.peer, 12);  // the offers
  {
    auto lent = line.link->Lend();
    ASSERT_FALSE(lent.is_error()) << lent.error().message();
    const int child_fd = lent.value()->input_fd();
    EXPECT_EQ(lent.value()->output_fd(), child_fd);
    std::string got_by_child, got_by_caller;
    Child child([&] {
      // From the caller: IAC IAC is one 255, CR NUL (not binary) a CR, CR
      // LF stays for the transfer program, a negotiation is answered.
      WriteAll(line.peer, std::string("a\xff\xff"
                                      "b\r\0c\r\n\xff\xfd\x18",
                                      12));
      // Seven bytes remain of twelve: 'a', 255, 'b', CR, 'c', CR and LF. The LF is kept, unlike in
      // the program's own input, because file data must not lose it.
      got_by_child = ReadSome(child_fd, 7);
      got_by_caller = ReadSome(line.peer, 3);
      // To the caller: 255 doubled, including what the child writes just
      // before it ends.
      WriteAll(child_fd,
               "x\xff"
               "y");
      got_by_caller += ReadSome(line.peer, 4);
      // The thread ends right after this write, so Carry has to pass on what is still in the relay
      // after it sees the child end: 1000 bytes, 2000 once doubled.
      WriteAll(child_fd, std::string(1000, '\xff'));
    });
    EXPECT_EQ(lent.value()->Carry(child.end[0]), LentLineEnd::kChildEnded);
    child.thread.join();
    EXPECT_EQ(got_by_child, std::string("a\xff"
                                        "b\rc\r\n",
                                        7));
    EXPECT_EQ(got_by_caller,
              "\xff\xfc\x18"
              "x\xff\xff"
              "y");
  }
  EXPECT_EQ(ReadSome(line.peer, 2000), std::string(2000, '\xff'));
  // The program has its line back, with the Enter undone again.
  WriteAll(line.peer, "z\r\n");
  EXPECT_EQ(ReceiveSome(*line.link, 2), "z\r");
  uint8_t extra[4];
  EXPECT_EQ(line.link->Receive(extra), 0u);
}

TEST(LendLine, ATelnetCallerWhoHangsUpEndsTheChildsInput) {
  SocketLine line({}, LineAddress::Kind::kTelnetFd);
  line.link->Flush();
  ReadSome(line.peer, 12);
  {
    auto lent = line.link->Lend();
    ASSERT_FALSE(lent.is_error());
    close(line.peer);
    // The pipe below may well get the number just closed; with the old value the fixture would
    // close a descriptor that is not its own.
    line.peer = -1;
    int never[2];
    ASSERT_EQ(pipe(never), 0);
    // The write end of `never` stays open, so the child never seems to end and only the caller's
    // hang-up can finish Carry.
    EXPECT_EQ(lent.value()->Carry(never[0]), LentLineEnd::kCallerGone);
    char byte;
    ASSERT_TRUE(Readable(lent.value()->input_fd(), 2000));
    EXPECT_EQ(read(lent.value()->input_fd(), &byte, 1), 0);
    close(never[0]);
    close(never[1]);
  }
  EXPECT_FALSE(line.link->Connected());
}

TEST(LendLine, ATelnetCallerWhoHangsUpIsSeenWhileTheChildReadsNothing) {
  SocketLine line({}, LineAddress::Kind::kTelnetFd);
  line.link->Flush();
  ReadSome(line.peer, 12);
  auto lent = line.link->Lend();
  ASSERT_FALSE(lent.is_error());
  // More than the relay and the sockets hold, then the caller's end of
  // file (as a TCP caller's FIN arrives).
  fcntl(line.peer, F_SETFL, O_NONBLOCK);
  const std::string block(64 * 1024, 'x');
  // Stops when the non-blocking send finds no more room. The end of file then stands behind data
  // nobody takes, so the relay cannot reach it by reading on.
  while (send(line.peer, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
  }
  shutdown(line.peer, SHUT_WR);
  // Should the hang-up go unseen, the child "ends" after 1.5 s instead.
  Child child([] { std::this_thread::sleep_for(1500ms); });
  EXPECT_EQ(lent.value()->Carry(child.end[0]), LentLineEnd::kCallerGone);
  lent.value().reset();
  EXPECT_FALSE(line.link->Connected());
}

TEST(LendLine, ARawLineIsNotReadWhileTheChildHasIt) {
  SocketLine line;
  {
    auto lent = line.link->Lend();
    ASSERT_FALSE(lent.is_error());
    EXPECT_EQ(lent.value()->input_fd(), line.ours);
    Child child([&] {
      WriteAll(line.peer, "for the child");
      // Reads the link's own descriptor, as a child that inherited it would. A Carry that read the
      // line too would take some of these bytes away.
      EXPECT_EQ(ReadSome(line.ours, 13), "for the child");
      WriteAll(line.peer, "left");
    });
    EXPECT_EQ(lent.value()->Carry(child.end[0]), LentLineEnd::kChildEnded);
  }
  // What the child left unread is the program's again, and nothing of it
  // was taken meanwhile.
  EXPECT_EQ(ReceiveSome(*line.link, 4), "left");
  EXPECT_TRUE(line.link->Connected());
}

TEST(LendLine, ARawCallerWhoHangsUpIsSeenWithoutReadingAndHangsTheLinkUp) {
  SocketLine line;
  {
    auto lent = line.link->Lend();
    ASSERT_FALSE(lent.is_error());
    // Bytes that stay unread in front of the end mean that the hang-up has to be seen from the
    // descriptor's state, not from a read that returns 0.
    WriteAll(line.peer, "unread");
    shutdown(line.peer, SHUT_RDWR);
    int never[2];
    ASSERT_EQ(pipe(never), 0);
    EXPECT_EQ(lent.value()->Carry(never[0]), LentLineEnd::kCallerGone);
    close(never[0]);
    close(never[1]);
    EXPECT_TRUE(line.link->Connected());  // until the line is taken back
  }
  EXPECT_FALSE(line.link->Connected());
}

TEST(LendLine, ASerialCarrierThatDropsIsSeenWithinASecondAndTheDeviceStays) {
  PtyLine pty;
  FakeModemLines modem;
  LinkOptions options;
  options.modem_lines = &modem;
  LineAddress spec;
  spec.kind = LineAddress::Kind::kTty;
  spec.path = pty.path;
  auto link = MakeLink(spec, options);
  ASSERT_FALSE(link->Open().is_error());
  {
    auto lent = link->Lend();
    ASSERT_FALSE(lent.is_error());
    modem.bits = TIOCM_DSR | TIOCM_CTS;  // no DCD
    int never[2];
    ASSERT_EQ(pipe(never), 0);
    const auto start = std::chrono::steady_clock::now();
    // Changing the fake's bits causes no event on the terminal, so Carry can learn of the lost
    // carrier only by asking the modem lines while it waits.
    EXPECT_EQ(lent.value()->Carry(never[0]), LentLineEnd::kCallerGone);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    close(never[0]);
    close(never[1]);
  }
  // The modem's carrier tells the rest; the device is not closed.
  EXPECT_TRUE(link->Connected());
  EXPECT_FALSE(link->Status().carrier);
}

TEST(LendLine, ASignalForTheProgramEndsTheCarry) {
  RunInChild([] {
    ASSERT_FALSE(InstallSignalHandlers().is_error());
    for (auto kind : {LineAddress::Kind::kFd, LineAddress::Kind::kTelnetFd}) {
      SocketLine line({}, kind);
      auto lent = line.link->Lend();
      ASSERT_FALSE(lent.is_error());
      int never[2];
      ASSERT_EQ(pipe(never), 0);
      std::thread raiser([] {
        // Gives Carry time to be waiting when the signal comes. It is sent to the whole process,
        // so the thread that handles it need not be the one in Carry.
        std::this_thread::sleep_for(50ms);
        kill(getpid(), SIGHUP);
      });
      EXPECT_EQ(lent.value()->Carry(never[0]), LentLineEnd::kSignal);
      raiser.join();
      EXPECT_EQ(TakePendingSignal(), SIGHUP);
      close(never[0]);
      close(never[1]);
    }
  });
}

// While the one caller is on, another who connects is told the node is
// busy and is closed at once; the caller is not disturbed.
TEST(ListenLink, ACallerBeyondTheOneIsToldTheNodeIsBusy) {
  for (auto kind : {LineAddress::Kind::kListen, LineAddress::Kind::kTelnetListen}) {
    std::string notice;
    int caller = -1;
    LinkOptions options;
    options.notice = [&](const std::string& line) {
      notice = line;
      caller = ConnectTo(line);
    };
    auto link = MakeLink(LoopbackListen(kind), options);
    ASSERT_FALSE(link->Open().is_error());
    ASSERT_GE(caller, 0) << notice;
    ASSERT_GE(link->OthersFd(), 0);
    std::vector<int> others;
    for (int i = 0; i < 3; ++i) others.push_back(ConnectTo(notice));
    struct pollfd knock = {link->OthersFd(), POLLIN, 0};
    ASSERT_EQ(poll(&knock, 1, 5000), 1);  // a wait watching it wakes
    // One call has to deal with all three callers in the queue; the poll further down finds
    // nothing left to wake for.
    link->TurnAwayOthers();
    for (int other : others) {
      ASSERT_GE(other, 0);
      std::string told;
      char buffer[256];
      for (;;) {
        struct pollfd p = {other, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ssize_t n = read(other, buffer, sizeof buffer);
        if (n <= 0) break;
        told.append(buffer, static_cast<size_t>(n));
      }
      // Read up to the end of file, so the text is complete and the connection closed. On the
      // Telnet kind too it comes bare, with no offers in front.
      EXPECT_EQ(told, "This node is busy with another caller. Please call again later.\r\n");
      close(other);
    }
    knock.revents = 0;
    EXPECT_EQ(poll(&knock, 1, 0), 0);
    WriteAll(caller, "hi");
    EXPECT_EQ(ReceiveSome(*link, 2), "hi");
    close(caller);
  }
}

}  // namespace
}  // namespace korvash
