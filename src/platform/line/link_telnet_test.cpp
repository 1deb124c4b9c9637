#include "platform/line/link_telnet.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

// clang-format off
#include <libtelnet.h>
// clang-format on

namespace korvash {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

const std::string kWill = "\xff\xfb", kWont = "\xff\xfc", kDo = "\xff\xfd", kDont = "\xff\xfe";

// Feeds `input` in pieces of `chunk` bytes; what the caller's data became
// and what went back to the caller.
struct Received {
  Bytes data;
  Bytes reply;
};
Received Feed(TelnetCodec& codec, std::string_view input, size_t chunk = 0) {
  Received out;
  if (chunk == 0) chunk = input.size() + 1;
  for (size_t at = 0; at < input.size(); at += chunk) {
    Bytes piece = B(input.substr(at, chunk));
    codec.Receive(piece, out.data, out.reply);
  }
  return out;
}

TEST(TelnetCodec, OffersEchoSuppressGoAheadAndBinaryFirst) {
  TelnetCodec codec;
  Bytes offers;
  codec.Start(offers);
  EXPECT_EQ(offers, B(kWill + "\x01" + kWill + "\x03" + kWill + '\0' + kDo + '\0'));
}

TEST(TelnetCodec, ClientThatNeverNegotiatesGetsItsBytes) {
  // Every split of the input gives the same data: IAC IAC is one 255, the
  // Enter of CR NUL, of CR LF and of a bare LF is one CR, other bytes pass.
  const std::string input =
      std::string("dir\r\0x\xff\xff", 8) + "y\r\nz\r\r\n" + '\0' + "\nmem\n\nq\r\n\n";
  const Bytes want = B(std::string("dir\rx\xffy\rz\r\r", 11) + '\0' + "\rmem\r\rq\r\r");
  for (size_t chunk : {0, 1, 2, 3, 5}) {
    TelnetCodec codec;
    Received got = Feed(codec, input, chunk);
    EXPECT_EQ(got.data, want) << "chunk " << chunk;
    EXPECT_TRUE(got.reply.empty());
  }
}

TEST(TelnetCodec, StreamModeKeepsLineEndsAndFollowsBinary) {
  TelnetCodec codec(TelnetCodec::Enter::kNvt);
  Received plain = Feed(codec, std::string("a\r\nb\r\0c", 7));
  EXPECT_EQ(plain.data, B("a\r\nb\rc"));
  // Once the caller sends binary, CR NUL is two bytes of data.
  Received agreed = Feed(codec, kWill + '\0');
  EXPECT_TRUE(codec.binary_from_peer());
  EXPECT_EQ(agreed.reply, B(kDo + '\0'));
  EXPECT_EQ(Feed(codec, std::string("\r\0", 2)).data, B(std::string("\r\0", 2)));
}

TEST(TelnetCodec, RefusesOptionsItDoesNotSupportAndAcceptsItsOwn) {
  TelnetCodec codec;
  Bytes offers;
  codec.Start(offers);
  struct Case {
    std::string request;
    std::string reply;
  } cases[] = {
      {kDo + "\x18", kWont + "\x18"},    // TERMINAL-TYPE
      {kWill + "\x1f", kDont + "\x1f"},  // NAWS
      {kDo + "\x22", kWont + "\x22"},    // LINEMODE
      {kWill + "\x56", kDont + "\x56"},  // COMPRESS2
      {kDo + "\x01", ""},                // our offer of ECHO accepted
      {kDo + "\x03", ""},                // SGA
      {kDo + '\0', ""},                  // BINARY to the caller
      {kWill + '\0', ""},                // BINARY from the caller
      {kWill + "\x03", kDo + "\x03"},    // the caller's SGA is welcome
      {kWill + "\x01", kDont + "\x01"},  // the caller does not echo
  };
  for (const Case& c : cases) {
    Received got = Feed(codec, c.request);
    EXPECT_EQ(got.reply, B(c.reply)) << testing::PrintToString(B(c.request));
    EXPECT_TRUE(got.data.empty());
  }
  EXPECT_TRUE(codec.binary_to_peer());
  EXPECT_TRUE(codec.binary_from_peer());
  EXPECT_TRUE(codec.echoing());
  Received off = Feed(codec, kDont + '\0');
  EXPECT_EQ(off.reply, B(kWont + '\0'));
  EXPECT_FALSE(codec.binary_to_peer());
}

// Asked for, the terminal type: DO TERMINAL-TYPE with the offers, SEND once
// the caller agrees, and the first IS answer kept, whatever the split; the
// data around it passes.
TEST(TelnetCodec, AsksForTheTerminalTypeAndKeepsTheFirstAnswer) {
  using State = TelnetCodec::TerminalTypeState;
  const std::string send = "\xff\xfa\x18\x01\xff\xf0";
  const std::string answer = std::string("ab\xff\xfa\x18\0XTERM-256COLOR\xff\xf0", 22) + "cd";
  for (size_t chunk : {0, 1, 2, 5}) {
    TelnetCodec codec(TelnetCodec::Enter::kOneCr, TelnetCodec::TerminalTypeQuery::kAsk);
    Bytes offers;
    codec.Start(offers);
    EXPECT_EQ(offers,
              B(kWill + "\x01" + kWill + "\x03" + kWill + '\0' + kDo + '\0' + kDo + "\x18"));
    EXPECT_EQ(codec.terminal_type_state(), State::kAsked);
    EXPECT_EQ(Feed(codec, kWill + "\x18", chunk).reply, B(send));
    Received got = Feed(codec, answer, chunk);
    EXPECT_EQ(got.data, B("abcd")) << "chunk " << chunk;
    EXPECT_EQ(codec.terminal_type_state(), State::kKnown);
    EXPECT_EQ(codec.terminal_type(), "XTERM-256COLOR");
    // A second answer (the client's next name) changes nothing.
    Feed(codec, std::string("\xff\xfa\x18\0VT100\xff\xf0", 11), chunk);
    EXPECT_EQ(codec.terminal_type(), "XTERM-256COLOR");
  }

  TelnetCodec refused(TelnetCodec::Enter::kOneCr, TelnetCodec::TerminalTypeQuery::kAsk);
  Bytes offers;
  refused.Start(offers);
  EXPECT_TRUE(Feed(refused, kWont + "\x18").reply.empty());
  EXPECT_EQ(refused.terminal_type_state(), State::kRefused);

  // An answer nobody asked for is dropped like any subnegotiation.
  TelnetCodec unasked;
  unasked.Start(offers);
  Feed(unasked, answer);
  EXPECT_EQ(unasked.terminal_type_state(), State::kNotAsked);
  EXPECT_EQ(unasked.terminal_type(), "");
}

TEST(TelnetCodec, AClientGoingOverToLineModeIsToldTheServerStillEchoes) {
  TelnetCodec codec;
  Bytes offers;
  codec.Start(offers);
  Received agreed = Feed(codec, kDo + "\x01" + kDo + "\x03" + kDo + '\0' + kWill + '\0');
  EXPECT_TRUE(agreed.reply.empty());
  // inetutils telnet's "mode line": DONT SGA, WILL LINEMODE, DONT ECHO.
  Received mode_line = Feed(codec, kDont + "\x03" + kWill + "\x22" + kDont + "\x01");
  EXPECT_EQ(mode_line.reply,
            B(kWont + "\x03" + kWill + "\x03" + kDont + "\x22" + kWont + "\x01" + kWill + "\x01"));
  EXPECT_FALSE(codec.echoing());
  Received back = Feed(codec, kDo + "\x03" + kDo + "\x01");
  EXPECT_TRUE(back.reply.empty());
  EXPECT_TRUE(codec.echoing());
  // A client that refuses the new offer is left alone: no round trip.
  EXPECT_EQ(Feed(codec, kDont + "\x01").reply, B(kWont + "\x01" + kWill + "\x01"));
  EXPECT_TRUE(Feed(codec, kDont + "\x01").reply.empty());
  EXPECT_TRUE(Feed(codec, kDont + "\x01").reply.empty());
  EXPECT_TRUE(Feed(codec, "x").reply.empty());
}

TEST(TelnetCodec, DropsCommandsAndSubnegotiations) {
  TelnetCodec codec;
  // A subnegotiation of COMPRESS2 must not turn the rest into a compressed
  // stream; an unclosed one ends at the next command.
  std::string input = "a" + std::string("\xff\xfa\x56\xff\xf0", 5) + "b" +
                      std::string("\xff\xfa\x18\x00xterm\xff\xff\xff\xf0", 13) + "c" +
                      std::string("\xff\xf6\xff\xf1", 4) + "d" +
                      std::string("\xff\xfa\x18junk\xff\xfd\x18", 10) + "e";
  for (size_t chunk : {0, 1, 4}) {
    TelnetCodec fresh;
    Received got = Feed(fresh, input, chunk);
    EXPECT_EQ(got.data, B("abcde")) << "chunk " << chunk;
    EXPECT_EQ(got.reply, B(kWont + "\x18")) << "chunk " << chunk;
  }
}

TEST(TelnetCodec, FrameDoublesOnly255) {
  Bytes out;
  TelnetCodec::Frame(B(std::string("\xff"
                                   "a\r\n\0\xff\xff",
                                   7)),
                     out);
  EXPECT_EQ(out, B(std::string("\xff\xff"
                               "a\r\n\0\xff\xff\xff\xff",
                               10)));
  Bytes empty;
  TelnetCodec::Frame({}, empty);
  EXPECT_TRUE(empty.empty());
}

// A real telnet client (libtelnet's own state machine, as a client): the
// negotiation settles with echo and binary both ways, and 255 and Enter
// travel as they should.
struct Client {
  static void OnEvent(telnet_t*, telnet_event_t* event, void* self) {
    auto* client = static_cast<Client*>(self);
    if (event->type == TELNET_EV_SEND) {
      client->to_server.insert(client->to_server.end(), event->data.buffer,
                               event->data.buffer + event->data.size);
    } else if (event->type == TELNET_EV_DATA) {
      client->data.append(event->data.buffer, event->data.size);
    } else if (event->type == TELNET_EV_WILL && event->neg.telopt == TELNET_TELOPT_ECHO) {
      client->server_echoes = true;
    }
  }
  std::vector<char> to_server;
  std::string data;
  bool server_echoes = false;
};

TEST(TelnetCodec, SettlesWithARealClient) {
  static const telnet_telopt_t options[] = {
      {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DO},
      {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
      {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
      {TELNET_TELOPT_TTYPE, TELNET_WILL, TELNET_DONT},
      {TELNET_TELOPT_NAWS, TELNET_WILL, TELNET_DONT},
      {-1, 0, 0},
  };
  Client client;
  telnet_t* telnet = telnet_init(options, &Client::OnEvent, 0, &client);
  ASSERT_NE(telnet, nullptr);
  TelnetCodec server;
  Bytes to_client;
  server.Start(to_client);
  telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_TTYPE);  // the client offers more
  telnet_negotiate(telnet, TELNET_WILL, TELNET_TELOPT_NAWS);
  Bytes data;
  for (int round = 0; round < 5; ++round) {
    telnet_recv(telnet, reinterpret_cast<const char*>(to_client.data()), to_client.size());
    to_client.clear();
    Bytes from_client(client.to_server.begin(), client.to_server.end());
    client.to_server.clear();
    server.Receive(from_client, data, to_client);
  }
  EXPECT_TRUE(to_client.empty());
  EXPECT_TRUE(data.empty());
  EXPECT_TRUE(client.server_echoes);
  EXPECT_TRUE(server.binary_to_peer());
  EXPECT_TRUE(server.binary_from_peer());
  EXPECT_TRUE(server.echoing());

  telnet_send(telnet,
              "a\xff"
              "b\r",
              4);
  Bytes from_client(client.to_server.begin(), client.to_server.end());
  server.Receive(from_client, data, to_client);
  EXPECT_EQ(data, B("a\xff"
                    "b\r"));

  Bytes framed;
  TelnetCodec::Frame(B("\xff\x01\xff"), framed);
  telnet_recv(telnet, reinterpret_cast<const char*>(framed.data()), framed.size());
  EXPECT_EQ(client.data, "\xff\x01\xff");
  telnet_free(telnet);
}

}  // namespace
}  // namespace korvash
