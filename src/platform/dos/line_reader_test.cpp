// LineReader over streams that deliver their bytes in pieces of every size,
// so that each line end also falls on a read boundary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/dos/dos_fs.h"

namespace korvash {
namespace {

// Hands out its data in reads of at most piece bytes, so a test decides where read boundaries
// fall. After the data it either reports the end with zero bytes or, with fail_at_end, an I/O
// error.
class PieceStream final : public ReadStream {
 public:
  PieceStream(std::string data, size_t piece, bool fail_at_end = false)
      : data_(std::move(data)), piece_(piece), fail_at_end_(fail_at_end) {}
  ErrorOr<size_t> Read(std::span<uint8_t> out) override {
    // The error comes only once all data is delivered, so lines completed before it can still be
    // returned.
    if (pos_ == data_.size() && fail_at_end_) return Error::FromErrno(EIO, "read");
    // At the end the remainder is 0, and a read of zero bytes is how the stream signals its end.
    size_t n = std::min({out.size(), piece_, data_.size() - pos_});
    if (n > 0) std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t piece_;
  bool fail_at_end_;
  size_t pos_ = 0;
};

// Also checks that the end is clean and final: no error is set, and a further call of Next still
// returns false.
std::vector<std::string> ReadAll(const std::string& data, size_t piece) {
  LineReader reader(std::make_unique<PieceStream>(data, piece));
  std::vector<std::string> lines;
  std::string line;
  while (reader.Next(line)) lines.push_back(line);
  EXPECT_FALSE(reader.error().has_value());
  EXPECT_FALSE(reader.Next(line)) << "lines after the end";
  return lines;
}

// Pieces of one byte put the CR and the LF of a pair into separate reads. The largest size sets no
// limit of its own, so the reader's buffer decides.
const size_t kPieces[] = {1, 2, 3, 7, 1 << 20};

TEST(LineReader, EndsLinesAtCrLfCrOrLf) {
  using Lines = std::vector<std::string>;
  struct Case {
    std::string data;
    Lines lines;
  };
  // In "a\r\r\nb" the first CR ends "a" and the CR LF after it ends an empty line. Zero and 0x1A
  // are ordinary bytes within a line; that row gives explicit lengths so that its zeros survive.
  const Case cases[] = {
      {"", {}},
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\r\n", {"a"}},
      {"a\r", {"a"}},
      {"a\n\n", {"a", ""}},
      {"\r\n\r\n", {"", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR are two line ends
      {"\n", {""}},
      {std::string("a\0b\x1A\n\0", 6), {std::string("a\0b\x1A", 4), std::string("\0", 1)}},
  };
  for (const auto& c : cases) {
    for (size_t piece : kPieces) {
      SCOPED_TRACE(::testing::PrintToString(c.data) + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(ReadAll(c.data, piece), c.lines);
    }
  }
}

TEST(LineReader, LongLinesComeInPiecesOfTheLongestText) {
  const size_t max = LineReader::kMaxLine;
  const std::string full(max, 'x');
  using Lines = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string data;
    Lines lines;
  };
  // A line end right after a full piece belongs to that piece and must not yield an extra empty
  // line. With pieces of 4096 bytes, the CR after 32767 characters is the last byte of the eighth
  // piece and its LF the first of the ninth.
  const Case cases[] = {
      {"exactly the longest, CR LF", full + "\r\nb", {full, "b"}},
      {"exactly the longest, CR", full + "\rb", {full, "b"}},
      {"exactly the longest, then an empty line", full + "\r\n\r\n", {full, ""}},
      {"exactly the longest at the end", full, {full}},
      {"one more", full + "y\n", {full, "y"}},
      {"more than twice", full + full + "zz", {full, full, "zz"}},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{4096}, size_t{1} << 20}) {
      SCOPED_TRACE(c.name + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(ReadAll(c.data, piece), c.lines);
    }
  }
}

TEST(LineReader, AReadErrorStopsAndIsKept) {
  // The reads give "one\n", then "two", then the error.
  LineReader reader(std::make_unique<PieceStream>("one\ntwo", 4, /*fail_at_end=*/true));
  std::string line;
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, "one");
  // The unfinished "two" is not handed out as a line, since the error leaves open whether it was
  // complete.
  EXPECT_FALSE(reader.Next(line));
  ASSERT_TRUE(reader.error().has_value());
  EXPECT_EQ(reader.error()->message(), "read: Input/output error");
  EXPECT_FALSE(reader.Next(line));
}

}  // namespace
}  // namespace korvash
