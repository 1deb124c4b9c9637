// KORVASH_LINE=door32:PATH of the real program: the caller's line and node as
// the BBS's DOOR32.SYS names them (a telnet socket, a serial line, or none
// for a caller at the console), and the files and handles it refuses at
// start, writing nothing.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "harness/host_fixture.h"
#include "harness/program_run.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// A DOOR32.SYS in the fixture's home (outside the host's folder).
std::string WriteDropFile(const HostFixture& host, const std::string& comm,
                          const std::string& handle, const std::string& node) {
  const std::string path = host.home_dir() + "/door32.sys";
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line :
       {comm, handle, std::string("38400"), std::string("Mystic BBS"), std::string("1"),
        std::string("Reed Calloway"), std::string("Reed"), std::string("255"), std::string("60"),
        std::string("1"), node}) {
    out << line << "\r\n";
  }
  return path;
}

// The harness hands the caller's socket over as descriptor 3.
RunOptions Door(const std::string& path, std::vector<std::string> tail = {}) {
  RunOptions options;
  options.args = std::move(tail);
  options.charset = "cp437";
  options.env["KORVASH_LINE"] = "door32:" + path;
  return options;
}

TEST(Door32, ATelnetSocketTakesTheNodeOfTheFileUnlessTheTailGivesOne) {
  struct Case {
    const char* name;
    std::string node_line;
    std::vector<std::string> tail;
  } cases[] = {
      {"the file's node", "1", {}}, {"the tail's node", "5", {"1"}},  // the host has no node 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture host(RemoteHost(1));
    host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
    ProgramRun run(host, Door(WriteDropFile(host, "2", "3", c.node_line), c.tail));
    ASSERT_TRUE(run.LogIn(kCaller, host.password()));
    // The program speaks telnet on the socket: it offered binary.
    EXPECT_THAT(run.transcript(kCaller), HasSubstr(std::string("\xff\xfb\x00", 3)));
    run.Send(kCaller, "exit\r");
    ASSERT_EQ(run.WaitExit(milliseconds(10000)), 0);
    EXPECT_THAT(host.ReadHostFile("DATA/BBS.LOG").value_or(""), HasSubstr("CH 1 "));
  }
}

// Comm type 0: the caller sits at the console, on the file's node, whatever
// that node's record says of a connection; the socket is left alone.
TEST(Door32, CommTypeZeroIsALocalSessionOnTheFilesNode) {
  HostFixture host(RemoteHost(1));
  host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
  ProgramRun run(host, Door(WriteDropFile(host, "0", "0", "1")));
  ASSERT_TRUE(run.LogIn(kConsole, host.password()));
  run.Send(kConsole, "exit\r");
  ASSERT_EQ(run.WaitExit(milliseconds(10000)), 0);
  EXPECT_EQ(run.transcript(kCaller), "");
  EXPECT_THAT(run.transcript(kConsole), Not(HasSubstr("KORVASH_LINE")));
}

// Comm type 1: a serial device the BBS opened, here a pseudo-terminal's
// slave end, handed over as descriptor 5.
TEST(Door32, CommTypeOneIsTheSerialDeviceTheBbsOpened) {
  HostFixture host(RemoteHost(1));
  host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const std::string device = ::ttyname(slave);
  ::close(slave);
  RunOptions options = Door(WriteDropFile(host, "1", "5", "1"));
  options.program = {"/bin/sh", "-c", "exec " + std::string(KORVASH_BINARY) + " 5<>" + device};

  ProgramRun run(host, options);
  std::string seen;
  auto expect = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      (void)run.Expect(kConsole, "\x01 nothing sends this", milliseconds(20));
      struct pollfd p = {master, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) seen.append(buffer, static_cast<size_t>(n));
      }
    }
    seen.erase(0, seen.find(text) + text.size());
    return true;
  };
  auto send = [&](const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  ASSERT_TRUE(expect(kPasswordPrompt));
  send(host.password() + "\r");
  ASSERT_TRUE(expect(kPrompt));
  send("exit\r");
  ASSERT_TRUE(expect("Returning you to"));
  EXPECT_EQ(run.WaitExit(milliseconds(10000)), 0);
  ::close(master);
}

TEST(Door32, AFileOrHandleThatCannotBeTakenEndsAtStartWritingNothing) {
  struct Case {
    const char* name;
    std::string comm, handle, node;  // comm empty: the file is written as `handle` says
    std::string message;
  } cases[] = {
      {"no file", "", "missing", "", "No such file or directory"},
      {"a short file", "", "short", "", "it holds 2 lines, fewer than the 11 of DOOR32.SYS"},
      {"a garbled comm type", "9", "3", "1", "line 1 (the comm type) is \"9\", not 0, 1 or 2"},
      {"a garbled node", "2", "3", "one", "line 11 (the node number) is \"one\""},
      {"handle 0", "2", "0", "1", "socket handle 0 (comm type 2) is not an open descriptor"},
      {"handle -1", "2", "-1", "1", "socket handle -1 (comm type 2) is not an open descriptor"},
      {"a closed handle", "2", "57", "1", "socket handle 57 (comm type 2) is not an open"},
      {"not a socket", "2", "2", "1", "socket handle 2 (comm type 2) is not a socket"},
      {"a node above 64", "2", "3", "99", "line 11 gives node 99, above 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFixture host(RemoteHost(1));
    const HostSnapshot before = host.Snapshot();
    std::string path = host.home_dir() + "/door32.sys";
    if (!c.comm.empty()) {
      path = WriteDropFile(host, c.comm, c.handle, c.node);
    } else if (c.handle == "short") {
      std::ofstream(path, std::ios::binary) << "2\r\n3\r\n";
    }
    ProgramRun run(host, Door(path));
    ASSERT_EQ(run.WaitExit(milliseconds(10000)), 0);
    EXPECT_THAT(run.transcript(kConsole), HasSubstr("korvash: KORVASH_LINE door32:" + path + ": "));
    EXPECT_THAT(run.transcript(kConsole), HasSubstr(c.message));
    EXPECT_EQ(run.transcript(kCaller), "");
    EXPECT_EQ(SnapshotChanges(before, host.Snapshot()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace korvash::testing
