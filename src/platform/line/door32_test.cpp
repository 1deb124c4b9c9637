/*
 * Tests the reading of a DOOR32.SYS in two steps: the parser on text alone, with tables of the
 * values or exact messages expected, then the whole reader on a file in a temporary directory. For
 * the second, a real socket pair, pipe and pseudo-terminal are opened and their numbers written
 * into the file case by case.
 */
#include "platform/line/door32.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "harness/temp_dir.h"

namespace korvash {
namespace {

using Comm = Door32Drop::Comm;

// A DOOR32.SYS as BBS packages write it, with `comm`, `handle` and `node`.
std::string DropFile(const std::string& comm, const std::string& handle, const std::string& node,
                     const std::string& end = "\r\n") {
  // Eleven entries with the node last; `end` follows each, so an empty node still counts as a
  // line.
  const std::string lines[] = {
      comm, handle, "38400", "Synchronet 3.19", "1", "Reed Calloway", "Reed", "255",
      "60", "1",    node};
  std::string text;
  for (const std::string& line : lines) text += line + end;
  return text;
}

TEST(Door32Sys, ReadsTheCommTypeHandleAndNode) {
  const std::string unended = DropFile("2", "9", "4");
  struct Case {
    std::string text;
    Door32Drop want;
  } cases[] = {
      {DropFile("2", "5", "3"), {Comm::kTelnet, 5, 3}},
      {DropFile("0", "0", "1", "\n"), {Comm::kLocal, 0, 1}},
      {DropFile(" 1 ", "\t7", "12", "\r"), {Comm::kSerial, 7, 12}},
      {DropFile("2", "-1", "64") + "an extra line\r\n", {Comm::kTelnet, -1, 64}},
      // The last line needs no line end.
      {unended.substr(0, unended.size() - 2), {Comm::kTelnet, 9, 4}},
  };
  // The blanks, the other line ends and the twelfth line must not alter the values. A handle of -1
  // is a good number to the parser; only the reader refuses it.
  for (const Case& c : cases) {
    auto drop = ParseDoor32Sys(c.text);
    ASSERT_FALSE(drop.is_error()) << drop.error().message();
    EXPECT_EQ(drop.value(), c.want);
  }
}

TEST(Door32Sys, SaysWhatIsWrong) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"", "it holds 0 lines, fewer than the 11 of DOOR32.SYS"},
      {"2\r\n5\r\n", "it holds 2 lines, fewer than the 11 of DOOR32.SYS"},
      {DropFile("3", "5", "1"), "line 1 (the comm type) is \"3\", not 0, 1 or 2"},
      {DropFile("telnet", "5", "1"), "line 1 (the comm type) is \"telnet\", not 0, 1 or 2"},
      {DropFile("2", "COM1", "1"),
       "line 2 (the comm or socket handle) is \"COM1\", not a whole number"},
      {DropFile("2", "99999999999", "1"),
       "line 2 (the comm or socket handle) is \"99999999999\", not a whole number"},
      {DropFile("2", "5", ""), "line 11 (the node number) is \"\", not a whole number"},
      {DropFile("2", "5", "-2"), "line 11 (the node number) is \"-2\", not a whole number"},
      {DropFile("2", "5", "1\x1b[2J"),
       "line 11 (the node number) is \"1?[2J\", not a whole number"},
  };
  // "99999999999" fails for its eleven digits, one more than the parser takes, and the ESC in the
  // last node must come back as '?'.
  for (const Case& c : cases) {
    auto drop = ParseDoor32Sys(c.text);
    ASSERT_TRUE(drop.is_error()) << c.message;
    EXPECT_EQ(drop.error().message(), c.message);
  }
}

// The handle must be the kind of descriptor the comm type says: a socket
// for telnet, a terminal for a serial line, and open.
TEST(Door32Line, TakesOnlyTheDescriptorTheFileNames) {
  testing::TempDir dir;
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // A number that was open a moment ago and is free again. Nothing later may keep a new descriptor
  // open, or it could take this number and the closed case would fail.
  const int closed = ::dup(sockets[0]);
  ::close(closed);
  const std::string path = dir.Join("door32.sys");
  // The stream is a temporary, closed when the statement ends, so the text is written out before
  // the reader opens the path.
  auto write = [&](const std::string& text) { std::ofstream(path, std::ios::binary) << text; };
  const std::string n = std::to_string(closed);

  struct Case {
    std::string comm;
    int handle;
    std::string error;  // empty: taken
  } cases[] = {
      {"2", sockets[0], ""},
      {"1", slave, ""},
      {"0", 0, ""},
      {"2", 0, "socket handle 0 (comm type 2) is not an open descriptor of this program"},
      {"2", -1, "socket handle -1 (comm type 2) is not an open descriptor of this program"},
      {"2", closed,
       "socket handle " + n + " (comm type 2) is not an open descriptor of this program"},
      {"2", pipe_ends[0],
       "socket handle " + std::to_string(pipe_ends[0]) + " (comm type 2) is not a socket"},
      {"2", slave, "socket handle " + std::to_string(slave) + " (comm type 2) is not a socket"},
      {"1", sockets[0],
       "comm handle " + std::to_string(sockets[0]) +
           " (comm type 1) is not a terminal (a serial device)"},
  };
  // The pipe end and the terminal are open but no sockets, and the socket is no terminal, so those
  // cases pass the open check and fail on the kind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comm + " " + std::to_string(c.handle));
    write(DropFile(c.comm, std::to_string(c.handle), "7"));
    auto line = ReadDoor32Line(path);
    if (!c.error.empty()) {
      ASSERT_TRUE(line.is_error());
      EXPECT_EQ(line.error().message(), "KORVASH_LINE door32:" + path + ": " + c.error);
      continue;
    }
    ASSERT_FALSE(line.is_error()) << line.error().message();
    EXPECT_EQ(line.value().node, 7);
    // Comm type 0 gives no address, yet the node is still taken from the file.
    if (c.comm == "0") {
      EXPECT_FALSE(line.value().address);
    } else {
      ASSERT_TRUE(line.value().address);
      EXPECT_EQ(line.value().address->kind,
                c.comm == "2" ? LineAddress::Kind::kTelnetFd : LineAddress::Kind::kFd);
      EXPECT_EQ(line.value().address->fd, c.handle);
    }
  }

  // A file that is not there, a folder, a short file.
  const std::string nothing = dir.Join("nothing.sys");
  auto missing = ReadDoor32Line(nothing);
  ASSERT_TRUE(missing.is_error());
  // Only the start is compared, since the rest comes from the failed open; rfind from position 0
  // matches at the beginning or not at all.
  EXPECT_EQ(missing.error().message().rfind("KORVASH_LINE door32:" + nothing + ": ", 0), 0u);
  // A directory can be opened read-only, so it is the regular-file check that refuses it.
  auto folder = ReadDoor32Line(dir.path());
  ASSERT_TRUE(folder.is_error());
  EXPECT_EQ(folder.error().message(), "KORVASH_LINE door32:" + dir.path() + ": not a regular file");
  write("2\r\n5\r\n");
  EXPECT_EQ(ReadDoor32Line(path).error().message(),
            "KORVASH_LINE door32:" + path + ": it holds 2 lines, fewer than the 11 of DOOR32.SYS");

  // The reader leaves the descriptors it checks open, so they are closed here; `closed` is left
  // out, its number being free already.
  for (int fd : {sockets[0], sockets[1], pipe_ends[0], pipe_ends[1], master, slave}) ::close(fd);
}

}  // namespace
}  // namespace korvash
