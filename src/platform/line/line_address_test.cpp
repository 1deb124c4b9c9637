#include <gtest/gtest.h>

#include <string>

#include "platform/line/link.h"

namespace korvash {
namespace {

using Kind = LineSpec::Kind;

LineSpec Spec(Kind kind, int fd = -1, std::string path = {}, std::string host = {},
              uint16_t port = 0) {
  LineSpec spec;
  spec.kind = kind;
  spec.fd = fd;
  spec.path = std::move(path);
  spec.host = std::move(host);
  spec.port = port;
  return spec;
}

TEST(ParseLineSpec, ReadsEveryKind) {
  struct Case {
    const char* text;
    LineSpec want;
  } cases[] = {
      {"telnet-fd:3", Spec(Kind::kTelnetFd, 3)},
      {"fd:0", Spec(Kind::kFd, 0)},
      {"fd:2147483647", Spec(Kind::kFd, 2147483647)},
      {"stdio", Spec(Kind::kStdio)},
      {"tty:/dev/ttyUSB0", Spec(Kind::kTty, -1, "/dev/ttyUSB0")},
      {"tty:relative:with:colons", Spec(Kind::kTty, -1, "relative:with:colons")},
      {"telnet-listen:127.0.0.1:2323", Spec(Kind::kTelnetListen, -1, {}, "127.0.0.1", 2323)},
      {"listen:localhost:0", Spec(Kind::kListen, -1, {}, "localhost", 0)},
      {"listen:0.0.0.0:65535", Spec(Kind::kListen, -1, {}, "0.0.0.0", 65535)},
      {"listen:[::1]:23", Spec(Kind::kListen, -1, {}, "::1", 23)},
      {"listen:::1:23", Spec(Kind::kListen, -1, {}, "::1", 23)},
  };
  for (const Case& c : cases) {
    auto spec = ParseLineSpec(c.text);
    ASSERT_FALSE(spec.is_error()) << c.text << ": " << spec.error().message();
    EXPECT_EQ(spec.value(), c.want) << c.text;
  }
  EXPECT_TRUE(ParseLineSpec("telnet-fd:3").value().telnet());
  EXPECT_TRUE(ParseLineSpec("telnet-listen:h:1").value().telnet());
  EXPECT_FALSE(ParseLineSpec("listen:h:1").value().telnet());
  EXPECT_TRUE(ParseLineSpec("listen:h:1").value().listening());
}

TEST(ParseLineSpec, SaysWhatIsWrong) {
  const std::string kinds =
      "telnet-fd:N, fd:N, stdio, tty:PATH, telnet-listen:HOST:PORT or listen:HOST:PORT";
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
    auto spec = ParseLineSpec(c.text);
    ASSERT_TRUE(spec.is_error()) << c.text;
    EXPECT_EQ(spec.error().message(), c.message);
  }
}

}  // namespace
}  // namespace korvash
