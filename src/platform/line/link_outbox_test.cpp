#include "platform/line/link_outbox.h"

#include <gtest/gtest.h>

#include <string>

namespace korvash {
namespace {

std::span<const uint8_t> S(const std::string& s) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

std::string Pending(const LinkOutbox& box) {
  return std::string(reinterpret_cast<const char*>(box.data()), box.pending());
}

TEST(LinkOutbox, DroppingNeverCutsATelnetSequenceOnTheWire) {
  // What was written before the peer stalled, and what must still follow.
  struct Case {
    std::string queued;
    size_t written;
    std::string kept;
  } cases[] = {
      {"abc\xff\xff"
       "def",
       4, "\xff"},  // inside a doubled 255
      {"abc\xff\xff"
       "def",
       5, ""},  // just after it
      {"x\xff\xfb\x01"
       "yz",
       2, "\xfb\x01"},  // after the IAC of WILL ECHO
      {"x\xff\xfb\x01"
       "yz",
       3, "\x01"},  // before its option
      {"\xff\xff\xff\xff"
       "q",
       3, "\xff"},  // the second pair begun
      {"plain text", 4, ""},
  };
  for (const Case& c : cases) {
    LinkOutbox box(true);
    auto now = std::chrono::steady_clock::now();
    box.Append(S(c.queued), now);
    box.Written(c.written, now);
    size_t dropped = box.DropPending();
    EXPECT_EQ(Pending(box), c.kept) << c.queued << " after " << c.written;
    EXPECT_EQ(dropped, c.queued.size() - c.written - c.kept.size());
    EXPECT_EQ(box.dropped, dropped);
  }
  LinkOutbox raw(false);
  raw.Append(S("a\xff"
               "b"),
             {});
  raw.Written(2, {});
  raw.DropPending();
  EXPECT_EQ(raw.pending(), 0u);
}

TEST(LinkOutbox, ThePeersTimeRunsFromTheFirstQueuedByteOrTheLastWrite) {
  using std::chrono::milliseconds;
  LinkOutbox box(false);
  LinkOutbox::TimePoint t0{milliseconds(1000)};
  box.Append(S("ab"), t0);
  box.Append(S("cd"), t0 + milliseconds(5));  // not empty: the time goes on
  EXPECT_EQ(box.deadline(milliseconds(100)), t0 + milliseconds(100));
  box.stalled = true;
  box.Written(1, t0 + milliseconds(50));
  EXPECT_FALSE(box.stalled);
  EXPECT_EQ(box.deadline(milliseconds(100)), t0 + milliseconds(150));
  EXPECT_EQ(Pending(box), "bcd");
}

}  // namespace
}  // namespace korvash
