/*
 * Checks how KORVASH_LINE text becomes a LineAddress, using two tables that are run through
 * ParseLineAddress. The first pairs accepted texts with the complete address expected, built by a
 * helper and compared with the struct's own equality. The second pairs rejected texts with the
 * exact error message, so rewording an error in the parser means editing this table too. Nothing
 * is opened: the descriptors, devices and hosts named here are only text.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/line/link.h"

namespace korvash {
namespace {

using Kind = LineAddress::Kind;

// The defaults repeat those of LineAddress, so a case names only the fields its kind sets. Since
// equality covers every field, a parser that also filled an unrelated one would fail the
// comparison.
LineAddress Address(Kind kind, int fd = -1, std::string path = {}, std::string host = {},
                    uint16_t port = 0) {
  LineAddress address;
  address.kind = kind;
  address.fd = fd;
  address.path = std::move(path);
  address.host = std::move(host);
  address.port = port;
  return address;
}

// The table includes the edges of the ranges: descriptors 0 and 2147483647, ports 0 and 65535. The
// bracketed and bare spellings of "::1" with port 23 must give the same address.
TEST(ParseLineAddress, ReadsEveryKind) {
  struct Case {
    const char* text;
    LineAddress want;
  } cases[] = {
      {"telnet-fd:3", Address(Kind::kTelnetFd, 3)},
      {"fd:0", Address(Kind::kFd, 0)},
      {"fd:2147483647", Address(Kind::kFd, 2147483647)},
      {"stdio", Address(Kind::kStdio)},
      {"tty:/dev/ttyUSB0", Address(Kind::kTty, -1, "/dev/ttyUSB0")},
      {"tty:relative:with:colons", Address(Kind::kTty, -1, "relative:with:colons")},
      {"door32:/srv/bbs/node1/door32.sys", Address(Kind::kDoor32, -1, "/srv/bbs/node1/door32.sys")},
      {"telnet-listen:127.0.0.1:2323", Address(Kind::kTelnetListen, -1, {}, "127.0.0.1", 2323)},
      {"listen:localhost:0", Address(Kind::kListen, -1, {}, "localhost", 0)},
      {"listen:0.0.0.0:65535", Address(Kind::kListen, -1, {}, "0.0.0.0", 65535)},
      {"listen:[::1]:23", Address(Kind::kListen, -1, {}, "::1", 23)},
      {"listen:::1:23", Address(Kind::kListen, -1, {}, "::1", 23)},
  };
  for (const Case& c : cases) {
    auto address = ParseLineAddress(c.text);
    // An ASSERT leaves the test at the first failure, so value() below is not reached for a result
    // that holds an error.
    ASSERT_FALSE(address.is_error()) << c.text << ": " << address.error().message();
    EXPECT_EQ(address.value(), c.want) << c.text;
  }
  // These predicates are computed from the kind alone and are not part of the equality above, so
  // they need checks of their own.
  EXPECT_TRUE(ParseLineAddress("telnet-fd:3").value().telnet());
  EXPECT_TRUE(ParseLineAddress("telnet-listen:h:1").value().telnet());
  EXPECT_FALSE(ParseLineAddress("listen:h:1").value().telnet());
  EXPECT_TRUE(ParseLineAddress("listen:h:1").value().listening());
}

TEST(ParseLineAddress, SaysWhatIsWrong) {
  // The parser's own list sits in an unnamed namespace of its source file and cannot be referred
  // to here, hence the copy.
  const std::string kinds =
      "telnet-fd:N, fd:N, stdio, tty:PATH, telnet-listen:HOST:PORT, listen:HOST:PORT or "
      "door32:PATH";
  // The message is a std::string because the unknown-line entries are joined with `kinds` at run
  // time. Several inputs sit one step past a valid one, such as 2147483648 for a descriptor and
  // 65536 for a port.
  struct Case {
    const char* text;
    std::string message;
  } cases[] = {
      {"", "KORVASH_LINE is empty"},
      {"serial:1", "KORVASH_LINE \"serial:1\": unknown line (use " + kinds + ")"},
      {"FD:3", "KORVASH_LINE \"FD:3\": unknown line (use " + kinds + ")"},
      {"stdio:", "KORVASH_LINE \"stdio:\": unknown line (use " + kinds + ")"},
      {" stdio", "KORVASH_LINE \" stdio\": unknown line (use " + kinds + ")"},
      {"fd", "KORVASH_LINE \"fd\": incomplete (write it as fd:N)"},
      {"listen", "KORVASH_LINE \"listen\": incomplete (write it as listen:HOST:PORT)"},
      {"fd:", "KORVASH_LINE \"fd:\": \"\" is not a descriptor number"},
      {"fd:-1", "KORVASH_LINE \"fd:-1\": \"-1\" is not a descriptor number"},
      {"telnet-fd: 3", "KORVASH_LINE \"telnet-fd: 3\": \" 3\" is not a descriptor number"},
      {"fd:2147483648",
       "KORVASH_LINE \"fd:2147483648\": \"2147483648\" is not a descriptor number"},
      {"fd:3x", "KORVASH_LINE \"fd:3x\": \"3x\" is not a descriptor number"},
      {"tty:", "KORVASH_LINE \"tty:\": the device path is missing"},
      {"door32:", "KORVASH_LINE \"door32:\": the path of the DOOR32.SYS file is missing"},
      {"door32", "KORVASH_LINE \"door32\": incomplete (write it as door32:PATH)"},
      {"listen:2323", "KORVASH_LINE \"listen:2323\": the port is missing (HOST:PORT)"},
      {"listen::2323",
       "KORVASH_LINE \"listen::2323\": the host is missing (0.0.0.0 or :: listens on every "
       "address)"},
      {"listen:h:", "KORVASH_LINE \"listen:h:\": \"\" is not a port number (0 to 65535)"},
      {"listen:h:65536",
       "KORVASH_LINE \"listen:h:65536\": \"65536\" is not a port number (0 to 65535)"},
      {"telnet-listen:h:http",
       "KORVASH_LINE \"telnet-listen:h:http\": \"http\" is not a port number (0 to 65535)"},
      {"listen:[::1:23", "KORVASH_LINE \"listen:[::1:23\": the host's \"[\" has no \"]\""},
      {"listen:[::1]23", "KORVASH_LINE \"listen:[::1]23\": the port is missing (HOST:PORT)"},
  };
  for (const Case& c : cases) {
    auto address = ParseLineAddress(c.text);
    // Stops before error() is called on a result that parsed after all, and names the text that
    // was wrongly accepted.
    ASSERT_TRUE(address.is_error()) << c.text;
    EXPECT_EQ(address.error().message(), c.message);
  }
}

}  // namespace
}  // namespace korvash
