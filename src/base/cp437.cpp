/*
 * Converts between code page 437 bytes and Unicode from one 256-entry table, which is indexed
 * directly on the way out and through a sorted reverse index on the way back. Outgoing text is
 * copied in runs, with UTF-8 built just for bytes whose screen form differs. Incoming UTF-8 passes
 * through Utf8Reader, which hands bytes to its Utf8Decoder and maps the resulting code points to
 * bytes. The decoder's state survives between Feed calls, so Finish has to follow the last piece
 * for a cut-off sequence to be counted.
 */
#include "base/cp437.h"

#include <algorithm>
#include <utility>

namespace korvash::cp437 {
namespace {

// clang-format off
constexpr std::array<char32_t, 256> kTable = {
    // 00-1F: the PC's picture glyphs (00 stays 00)
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 20-7E: ASCII; 7F: the house
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 80-FF
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// The characters outside ASCII with their bytes, sorted by code point.
struct Reverse {
  // Room for every byte but the 95 of 20-7E. Byte 00 maps to U+0000 and is skipped too, so 160 of
  // the 161 slots fill and `count` marks the end of the valid ones.
  std::array<std::pair<char32_t, uint8_t>, 256 - 95> entries{};
  size_t count = 0;
  Reverse() {
    for (int b = 0; b < 256; ++b) {
      if (kTable[b] >= 0x80) entries[count++] = {kTable[b], static_cast<uint8_t>(b)};
    }
    // Sorts just the filled part; the spare zero entry would otherwise move to the front and push
    // a real one past `count`.
    std::sort(entries.begin(), entries.begin() + count);
  }
};

const Reverse& ReverseTable() {
  // Built on the first lookup and constant afterwards; C++ makes the initialisation of a local
  // static happen once even with several threads.
  static const Reverse table;
  return table;
}

}  // namespace

char32_t ToUnicode(uint8_t byte) {
  return kTable[byte];
}

std::optional<uint8_t> FromUnicode(char32_t code_point) {
  // U+0001 and U+263A therefore both give byte 01, and U+007F and U+2302 both give 7F, so going to
  // bytes and back does not always restore the code point.
  if (code_point < 0x80) return static_cast<uint8_t>(code_point);
  const Reverse& table = ReverseTable();
  auto end = table.entries.begin() + table.count;
  // Pairs compare by code point first, and byte 0 is the lowest second half, so the search cannot
  // step past a match: U+00E9 lands on (U+00E9, 82h).
  auto it = std::lower_bound(table.entries.begin(), end, std::make_pair(code_point, uint8_t{0}));
  if (it == end || it->first != code_point) return std::nullopt;
  return it->second;
}

bool IsScreenControl(uint8_t byte) {
  switch (byte) {
    case 0x00:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case 0x1B:
      return true;
    default:
      return false;
  }
}

void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+2302 gives E2 8C 82: the top 4 bits, then 6 and 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendScreenUtf8(std::string_view text, std::string& out) {
  // Runs of bytes that pass unchanged are appended whole.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed; without the cast, bytes from 80 up could turn negative and break
    // both the comparisons and the table index.
    uint8_t byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x80 && (byte >= 0x20 ? byte != 0x7F : IsScreenControl(byte))) continue;
    out.append(text, run, i - run);
    AppendUtf8(kTable[byte], out);
    run = i + 1;
  }
  // When the last byte was converted, `run` equals the size and this appends nothing.
  out.append(text, run, text.size() - run);
}

std::string ToScreenUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendScreenUtf8(text, out);
  return out;
}

std::string FromUtf8(std::string_view utf8, std::optional<uint8_t> replacement) {
  std::string out;
  out.reserve(utf8.size());
  Utf8Reader reader(replacement);
  reader.Feed(utf8, out);
  reader.Finish(out);
  return out;
}

void Utf8Reader::Take(char32_t c, std::string& out) const {
  // A genuine U+FFFD in the input is treated like broken UTF-8.
  std::optional<uint8_t> byte = c == Utf8Decoder::kInvalid ? std::nullopt : FromUnicode(c);
  if (!byte) byte = replacement_;
  if (byte) out += static_cast<char>(*byte);
}

void Utf8Reader::Feed(std::string_view utf8, std::string& out) {
  size_t run = 0;
  char32_t got[2];
  for (size_t i = 0; i < utf8.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(utf8[i]);
    // Runs of ASCII outside a sequence are appended whole.
    if (byte < 0x80 && !decoder_.pending()) continue;
    // While a sequence is pending even ASCII goes to the decoder, since it breaks that sequence:
    // E2 then 41 yields kInvalid and 'A', which is why `got` holds two.
    out.append(utf8, run, i - run);
    run = i + 1;
    const int n = decoder_.Feed(byte, got);
    for (int k = 0; k < n; ++k) Take(got[k], out);
  }
  out.append(utf8, run, utf8.size() - run);
}

void Utf8Reader::Finish(std::string& out) {
  // The decoder resets itself here, so a second Finish adds nothing.
  if (decoder_.Finish()) Take(Utf8Decoder::kInvalid, out);
}

int Utf8Decoder::Feed(uint8_t byte, char32_t out[2]) {
  int count = 0;
  if (needed_ != 0) {
    // The narrowed range applies to the first continuation byte alone, then widens to 80-BF. Lead
    // bytes rely on finding that default whenever needed_ is 0.
    if (byte >= low_ && byte <= high_) {
      value_ = (value_ << 6) | (byte & 0x3F);
      low_ = 0x80;
      high_ = 0xBF;
      if (--needed_ == 0) out[count++] = value_;
      return count;
    }
    // The sequence is broken; the byte starts afresh.
    Reset();
    // ED A0 80 gives three kInvalid: A0 exceeds the 9F limit, then counts as stray itself, as does
    // 80.
    out[count++] = kInvalid;
  }
  if (byte < 0x80) {
    out[count++] = byte;
  } else if (byte >= 0xC2 && byte <= 0xDF) {
    value_ = byte & 0x1F;
    needed_ = 1;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    value_ = byte & 0x0F;
    needed_ = 2;
    if (byte == 0xE0) low_ = 0xA0;   // over-long below U+0800
    if (byte == 0xED) high_ = 0x9F;  // surrogates
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    value_ = byte & 0x07;
    needed_ = 3;
    if (byte == 0xF0) low_ = 0x90;   // over-long below U+10000
    if (byte == 0xF4) high_ = 0x8F;  // above U+10FFFF
  } else {
    out[count++] = kInvalid;  // a stray continuation byte, C0, C1 or F5-FF
  }
  return count;
}

bool Utf8Decoder::Finish() {
  bool broken = needed_ != 0;
  Reset();
  return broken;
}

void Utf8Decoder::Reset() {
  // value_ can stay stale because each lead byte overwrites it.
  needed_ = 0;
  low_ = 0x80;
  high_ = 0xBF;
}

}  // namespace korvash::cp437
