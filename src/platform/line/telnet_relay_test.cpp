/*
 * Runs the relay over byte strings held in memory, so no socket or process is needed. Where a test
 * needs a relay it builds a codec first, since the relay keeps a reference to it and puts its
 * Enter rule back when destroyed. Data waiting for the program is checked apart from the answers
 * meant for the caller.
 */
#include "platform/line/telnet_relay.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/line/link_telnet.h"

namespace korvash {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A copy, because ToProgram returns a view into the relay's queue that a later FromCaller or
// ProgramTook may invalidate.
Bytes Waiting(const TelnetRelay& relay) {
  return Bytes(relay.ToProgram().begin(), relay.ToProgram().end());
}

const std::string kWill = "\xff\xfb", kDo = "\xff\xfd", kWont = "\xff\xfc";

TEST(TelnetRelay, TheProgramsBytesGoToTheCallerWith255Doubled) {
  Bytes to_caller;
  TelnetRelay::FromProgram(B(std::string("\0\xff\r\n\xff\xff", 6)), to_caller);
  EXPECT_EQ(to_caller, B(std::string("\0\xff\xff\r\n\xff\xff\xff\xff", 9)));
}

TEST(TelnetRelay, TheCallersDataReachesTheProgramWithTheFramingUndoneWhateverTheSplit) {
  struct Case {
    const char* what;
    bool caller_binary;  // the caller sent IAC WILL BINARY first
    std::string in;
    std::string program_gets;
  };
  // Lengths are given where the text holds a NUL, which would otherwise end it. Octal escapes stop
  // after three digits; a hex escape before the letter b would take it in as a digit.
  const Case cases[] = {
      {"IAC IAC", false, std::string("a\377\377b", 4), "a\377b"},
      {"CR LF stays", false, "x\r\ny", "x\r\ny"},
      {"CR NUL is CR while not binary", false, std::string("x\r\0y", 4), "x\ry"},
      {"CR NUL stays once binary", true, std::string("x\r\0y", 4), std::string("x\r\0y", 4)},
      {"a bare LF stays", false, "x\ny", "x\ny"},
      {"commands and subnegotiations taken out", false,
       std::string("a\377\361b\377\372\030\000xterm\377\360c", 16), "abc"},
  };
  for (const Case& c : cases) {
    // Pieces of two cut "a 255 255 b" between the 255s and "x CR NUL y" between CR and NUL, so the
    // codec must carry its state from one call to the next.
    for (size_t chunk : {c.in.size(), size_t{1}, size_t{2}}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(chunk));
      TelnetCodec codec;
      Bytes answers, ignored;
      codec.Start(answers);
      // Settled before the relay exists, so the case also shows that the relay goes on with the
      // options already negotiated.
      if (c.caller_binary) codec.Receive(B(kWill + '\0'), ignored, answers);
      TelnetRelay relay(codec);
      Bytes to_caller;
      for (size_t at = 0; at < c.in.size(); at += chunk) {
        relay.FromCaller(B(std::string_view(c.in).substr(at, chunk)), to_caller);
      }
      EXPECT_EQ(Waiting(relay), B(c.program_gets));
      EXPECT_TRUE(to_caller.empty());
    }
  }
}

TEST(TelnetRelay, NegotiationGoesOnTowardsTheCallerAndTheLinksEnterRuleComesBack) {
  TelnetCodec codec;  // the program's keys: every Enter one CR
  Bytes answers, ignored;
  codec.Start(answers);
  {
    TelnetRelay relay(codec);
    EXPECT_EQ(codec.enter(), TelnetCodec::Enter::kNvt);
    Bytes to_caller;
    relay.FromCaller(B("a" + kDo + "\x18" + "b"), to_caller);  // DO TERMINAL-TYPE
    EXPECT_EQ(to_caller, B(kWont + "\x18"));
    EXPECT_EQ(Waiting(relay), B("ab"));
  }
  EXPECT_EQ(codec.enter(), TelnetCodec::Enter::kOneCr);
  // The link's own rule again: CR LF is one CR.
  Bytes data;
  codec.Receive(B("x\r\ny"), data, ignored);
  EXPECT_EQ(data, B("x\ry"));
}

TEST(TelnetRelay, WhatWaitsIsTakenInOrderAndTheCallerIsHeldBackAtTheBacklog) {
  TelnetCodec codec;
  TelnetRelay relay(codec);
  Bytes to_caller;
  Bytes sent;
  // Values stop at 250, so no byte is 255 and 65536 bytes in leave 65536 waiting.
  for (size_t n = 0; n < TelnetRelay::kBacklog; ++n) sent.push_back(static_cast<uint8_t>(n % 251));
  relay.FromCaller(sent, to_caller);
  EXPECT_EQ(relay.ToProgram().size(), TelnetRelay::kBacklog);
  EXPECT_FALSE(relay.TakesFromCaller());

  // The program takes part; the rest and what comes next keep their order,
  // also across the queue's compaction.
  Bytes got;
  // 32775 of 65536 is past half, so the next FromCaller erases the front before it appends; 32761
  // bytes still wait, below the backlog.
  const size_t part = TelnetRelay::kBacklog / 2 + 7;
  got.insert(got.end(), relay.ToProgram().begin(), relay.ToProgram().begin() + part);
  relay.ProgramTook(part);
  EXPECT_TRUE(relay.TakesFromCaller());
  relay.FromCaller(B("tail"), to_caller);
  sent.insert(sent.end(), {'t', 'a', 'i', 'l'});
  got.insert(got.end(), relay.ToProgram().begin(), relay.ToProgram().end());
  relay.ProgramTook(relay.ToProgram().size() + 100);  // more than waits: all of it
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(relay.ToProgram().empty());
  EXPECT_TRUE(to_caller.empty());
}

TEST(TelnetRelay, OnceTheProgramsInputIsClosedDataIsDroppedAndNegotiationAnswered) {
  TelnetCodec codec;
  TelnetRelay relay(codec);
  Bytes to_caller;
  relay.FromCaller(B("waiting"), to_caller);
  relay.ProgramGone();
  EXPECT_TRUE(relay.ToProgram().empty());
  // The queue stays empty, so TakesFromCaller stays true and the caller's negotiation can still be
  // read.
  relay.FromCaller(B("more" + kDo + "\x18"), to_caller);
  EXPECT_TRUE(relay.ToProgram().empty());
  EXPECT_TRUE(relay.TakesFromCaller());
  EXPECT_EQ(to_caller, B(kWont + "\x18"));
}

}  // namespace
}  // namespace korvash
