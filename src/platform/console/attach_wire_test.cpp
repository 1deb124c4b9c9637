#include "platform/console/attach_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvash::attach {
namespace {

using namespace std::string_literals;

std::vector<Frame> DecodeInPieces(std::string_view bytes, size_t piece, std::string_view wanted) {
  FrameDecoder decoder(wanted);
  std::vector<Frame> frames;
  for (size_t at = 0; at < bytes.size(); at += piece)
    EXPECT_TRUE(decoder.Feed(bytes.substr(at, piece), frames));
  EXPECT_FALSE(decoder.InFrame());
  return frames;
}

TEST(AttachWire, FrameLayoutIsTypeThenBigEndianLengthThenPayload) {
  EXPECT_EQ(EncodeFrame(kScreen, "ab"),
            "S\0\0\0\x02"s
            "ab");
  EXPECT_EQ(EncodeFrame(kTake, ""), "T\0\0\0\0"s);
  std::string big(0x010203, 'x');
  EXPECT_EQ(EncodeFrame(kRepaint, big).substr(0, 5), "R\0\x01\x02\x03"s);
}

TEST(AttachWire, FramesComeOutWholeHoweverTheStreamIsCut) {
  std::string stream;
  AppendFrame(stream, kHello, "K");
  AppendFrame(stream, 'Z', "skipped, not known");
  AppendFrame(stream, kKeys, "\x1b[11~"s);
  AppendFrame(stream, kTake, "");
  AppendFrame(stream, 'q', "");
  AppendFrame(stream, kKeys, std::string(3000, '\xdb'));
  const std::vector<Frame> expected = {
      {kHello, "K"}, {kKeys, "\x1b[11~"}, {kTake, ""}, {kKeys, std::string(3000, '\xdb')}};
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, size_t{7}, size_t{4096}})
    EXPECT_EQ(DecodeInPieces(stream, piece, "HKT"), expected) << "pieces of " << piece;
}

TEST(AttachWire, ProtocolErrorsStopTheDecoder) {
  struct Case {
    const char* what;
    std::string stream;
    FrameDecoder::Error error;
  };
  const Case cases[] = {
      {"type not a letter", "\x01\0\0\0\0"s, FrameDecoder::Error::kBadType},
      {"garbage after a frame", EncodeFrame(kTake, "") + "GET / HTTP/1.0\r\n",
       FrameDecoder::Error::kTooLong},
      {"one byte over the limit", "K\0\x10\0\x01"s, FrameDecoder::Error::kTooLong},
      {"unknown type over the limit", "Z\xff\xff\xff\xff"s, FrameDecoder::Error::kTooLong},
  };
  for (const Case& c : cases) {
    FrameDecoder decoder("HKT");
    std::vector<Frame> frames;
    EXPECT_FALSE(decoder.Feed(c.stream, frames)) << c.what;
    EXPECT_EQ(decoder.error(), c.error) << c.what;
    // Nothing more is taken once it has failed.
    EXPECT_FALSE(decoder.Feed(EncodeFrame(kTake, ""), frames)) << c.what;
    EXPECT_LE(frames.size(), 1u) << c.what;
  }
  // The limit itself is allowed.
  FrameDecoder decoder("K");
  std::vector<Frame> frames;
  EXPECT_TRUE(decoder.Feed(EncodeFrame(kKeys, std::string(kMaxPayload, 'a')), frames));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload.size(), kMaxPayload);
}

TEST(AttachWire, CutMidFrameIsSeen) {
  FrameDecoder decoder("S");
  std::vector<Frame> frames;
  std::string frame = EncodeFrame(kScreen, "hello");
  decoder.Feed(frame.substr(0, 3), frames);
  EXPECT_TRUE(decoder.InFrame());
  decoder.Feed(frame.substr(3, 4), frames);
  EXPECT_TRUE(decoder.InFrame());
  decoder.Feed(frame.substr(7), frames);
  EXPECT_FALSE(decoder.InFrame());
  EXPECT_EQ(frames.size(), 1u);
}

TEST(AttachWire, GreetingAndRefusalLines) {
  EXPECT_EQ(GreetingLine(3), "KORVASH-ATTACH 1 node 3\r\n");
  EXPECT_EQ(RefusalLine(1, 1001),
            "korvash: node 1: attach refused: user id 1001 is not the node's user\r\n");

  std::string after_line = EncodeFrame(kInfo, "node 3: you hold the keyboard");
  Greeting greeting = ReadGreeting(GreetingLine(3) + after_line);
  EXPECT_EQ(greeting.kind, Greeting::Kind::kAccepted);
  EXPECT_EQ(greeting.node, 3);
  EXPECT_EQ(greeting.line, "KORVASH-ATTACH 1 node 3");
  EXPECT_EQ(greeting.consumed, GreetingLine(3).size());

  struct Case {
    std::string buffered;
    Greeting::Kind kind;
    std::optional<int> node;
  };
  const Case cases[] = {
      {"KORVASH-ATTACH 1 no", Greeting::Kind::kIncomplete, std::nullopt},
      {"", Greeting::Kind::kIncomplete, std::nullopt},
      {RefusalLine(1, 1001), Greeting::Kind::kOther, std::nullopt},
      {"KORVASH-ATTACH 2 node 1\r\n", Greeting::Kind::kOther, std::nullopt},
      {"KORVASH-ATTACH 1 node 12\n", Greeting::Kind::kAccepted, 12},
      {"KORVASH-ATTACH 1 node x\r\n", Greeting::Kind::kAccepted, std::nullopt},
      {"KORVASH-ATTACH 1 node -1\r\n", Greeting::Kind::kAccepted, std::nullopt},
      {std::string(kMaxLine - 1, 'a'), Greeting::Kind::kIncomplete, std::nullopt},
      {std::string(kMaxLine + 9, 'a'), Greeting::Kind::kOther, std::nullopt},
  };
  for (const Case& c : cases) {
    Greeting got = ReadGreeting(c.buffered);
    EXPECT_EQ(got.kind, c.kind) << c.buffered;
    EXPECT_EQ(got.node, c.node) << c.buffered;
  }
  Greeting refused = ReadGreeting(RefusalLine(1, 1001));
  EXPECT_EQ(refused.line, "korvash: node 1: attach refused: user id 1001 is not the node's user");
  EXPECT_EQ(ReadGreeting(std::string(kMaxLine + 9, 'a')).consumed, kMaxLine);
}

TEST(AttachWire, HelloModes) {
  EXPECT_EQ(HelloMode("W"), kWatch);
  EXPECT_EQ(HelloMode("K"), kKeyboard);
  for (std::string_view bad : {"", "w", "KW", "X"}) EXPECT_EQ(HelloMode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace korvash::attach
