/*
 * Writes terminal output as asciicast version 2 lines, a JSON header and JSON events, and reads
 * event lines back. Outgoing text is code page 437 and passes through a table built once that
 * holds the JSON form of each byte. ParseAsciicastEvent runs a small strict Reader over one line
 * and turns its strings back into code page 437. A caller can get a finished event from
 * AsciicastOutputEvent, or begin one with AppendAsciicastEventStart, append text in parts and
 * close it with kAsciicastEventEnd.
 */
#include "platform/line/asciicast.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include "base/cp437.h"

namespace korvash {

namespace {

// The JSON text of each byte, made once: a transcript encodes every byte the
// caller is sent, so this is a table lookup.
struct TextTable {
  std::array<std::string, 256> text;
  // Each continue belongs to the for loop, not the switch, so a byte with a short escape skips the
  // general rules below.
  TextTable() {
    for (int b = 0; b < 256; ++b) {
      const uint8_t byte = static_cast<uint8_t>(b);
      std::string& out = text[byte];
      switch (byte) {
        case '"':
          out = "\\\"";
          continue;
        case '\\':
          out = "\\\\";
          continue;
        case '\b':
          out = "\\b";
          continue;
        case '\t':
          out = "\\t";
          continue;
        case '\n':
          out = "\\n";
          continue;
        case '\r':
          out = "\\r";
          continue;
        default:
          break;
      }
      // This test comes before the others so that a byte acting as a control is written as an
      // escape, not as the picture code page 437 has for it.
      if (cp437::IsScreenControl(byte)) {
        out = fmt::format("\\u{:04x}", byte);
      } else if (byte >= 0x20 && byte < 0x7F) {
        out = std::string(1, static_cast<char>(byte));
      } else {
        // The remaining bytes become the UTF-8 of their code page character: 0x80 turns into
        // U+00C7.
        cp437::AppendUtf8(cp437::ToUnicode(byte), out);
      }
    }
  }
};

// The table is built on the first call, and the language makes that safe when several threads call
// at once.
const TextTable& Table() {
  static const TextTable table;
  return table;
}

// A small reader of the JSON that an event line holds.
class Reader {
 public:
  // Keeps only a view, so the line must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }
  // Moves past c only when it is the next character after blanks. On a mismatch the blanks stay
  // skipped, but nothing else is consumed.
  bool Take(char c) {
    SkipBlanks();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool AtEnd() {
    SkipBlanks();
    return at_ == text_.size();
  }

  // Checks the grammar by hand because strtod accepts more than JSON does, such as "+1", ".5" or
  // "inf". After a leading 0 no further digits are taken: "01" reads as 0, and the caller's next
  // Take then fails on the 1.
  std::optional<double> Number() {
    SkipBlanks();
    // JSON's number: -? int frac? exp?
    const size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (at_ >= text_.size() || !IsDigit(text_[at_])) return std::nullopt;
    if (text_[at_] == '0') {
      ++at_;
    } else {
      while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (at_ >= text_.size() || !IsDigit(text_[at_])) return std::nullopt;
      while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (at_ >= text_.size() || !IsDigit(text_[at_])) return std::nullopt;
      while (at_ < text_.size() && IsDigit(text_[at_])) ++at_;
    }
    // strtod needs a closing zero, which a view into the line does not have.
    const std::string number(text_.substr(start, at_ - start));
    const double value = std::strtod(number.c_str(), nullptr);
    // A valid spelling can still be too large: 1e999 becomes infinity and is refused.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
  }

  // A JSON string as code points, turned into code page 437.
  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    cp437::Utf8Decoder decoder;
    char32_t pending_high = 0;  // a high surrogate waiting for its low half
    // The one place where characters enter the result. It fails when a high surrogate still waits
    // for its partner, when the UTF-8 was invalid and when code page 437 lacks the character, so
    // text is never silently altered.
    auto put = [&](char32_t c) -> bool {
      if (pending_high != 0) return false;
      if (c == cp437::Utf8Decoder::kInvalid) return false;
      // Values below 0x80 keep their number, so an escaped newline stays byte 0x0A.
      std::optional<uint8_t> byte = c < 0x80 ? std::optional<uint8_t>(c) : cp437::FromUnicode(c);
      if (!byte) return false;
      out += static_cast<char>(*byte);
      return true;
    };
    while (at_ < text_.size()) {
      const uint8_t c = static_cast<uint8_t>(text_[at_++]);
      // While a sequence is unfinished even an ASCII byte goes to the decoder. Otherwise a quote
      // after a lone 0xC3 would end the string and the broken sequence would pass unnoticed.
      if (decoder.pending() || c >= 0x80) {
        char32_t got[2];
        const int n = decoder.Feed(c, got);
        for (int i = 0; i < n; ++i)
          if (!put(got[i])) return std::nullopt;
        continue;
      }
      if (c == '"') {
        if (pending_high != 0) return std::nullopt;
        return out;
      }
      if (c < 0x20) return std::nullopt;  // a control must be escaped
      if (c != '\\') {
        if (!put(c)) return std::nullopt;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      const char escape = text_[at_++];
      char32_t value = 0;
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          value = static_cast<char32_t>(escape);
          break;
        case 'b':
          value = '\b';
          break;
        case 'f':
          value = '\f';
          break;
        case 'n':
          value = '\n';
          break;
        case 'r':
          value = '\r';
          break;
        case 't':
          value = '\t';
          break;
        case 'u': {
          // at_ never exceeds the size, so the subtraction cannot wrap.
          if (text_.size() - at_ < 4) return std::nullopt;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            value <<= 4;
            if (h >= '0' && h <= '9') {
              value |= static_cast<char32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
              value |= static_cast<char32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
              value |= static_cast<char32_t>(h - 'A' + 10);
            } else {
              return std::nullopt;
            }
          }
          if (value >= 0xD800 && value <= 0xDBFF) {
            if (pending_high != 0) return std::nullopt;
            // Nothing is output yet. The continue goes on with the outer loop, where only the
            // escape of a low surrogate can follow; other characters fail in put.
            pending_high = value;
            continue;
          }
          if (value >= 0xDC00 && value <= 0xDFFF) {
            if (pending_high == 0) return std::nullopt;
            // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The waiting half has to
            // be cleared before put is called, or put would refuse the result.
            value = 0x10000 + ((pending_high - 0xD800) << 10) + (value - 0xDC00);
            pending_high = 0;
          }
          break;
        }
        default:
          return std::nullopt;
      }
      if (!put(value)) return std::nullopt;
    }
    return std::nullopt;  // no closing quote
  }

 private:
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

void AppendAsciicastText(std::string_view cp437, std::string& out) {
  const TextTable& table = Table();
  // Printable ASCII other than the quote and the backslash passes in runs.
  size_t run = 0;
  // For the text ab"c the loop stops at index 2, appends the run "ab" and the escaped quote, and
  // sets run to 3; the append after the loop adds "c".
  for (size_t i = 0; i < cp437.size(); ++i) {
    const uint8_t byte = static_cast<uint8_t>(cp437[i]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') continue;
    out.append(cp437, run, i - run);
    out += table.text[byte];
    run = i + 1;
  }
  // When the last byte was escaped, run equals the size; append allows that position and adds
  // nothing.
  out.append(cp437, run, cp437.size() - run);
}

std::string AsciicastHeaderLine(const AsciicastHeader& header) {
  // Doubled braces are how fmt writes a literal one. The object stays open here so that the title
  // can be added before the closing brace.
  std::string out = fmt::format(R"({{"version": 2, "width": {}, "height": {}, "timestamp": {})",
                                header.width, header.height, header.timestamp);
  if (!header.title.empty()) {
    out += R"(, "title": ")";
    AppendAsciicastText(header.title, out);
    out += '"';
  }
  out += "}\n";
  return out;
}

void AppendAsciicastEventStart(double seconds, std::string& out) {
  // Written as a negation so that NaN, for which each comparison is false, becomes 0 as negative
  // times do. JSON has no form for NaN or infinity.
  if (!(seconds >= 0) || !std::isfinite(seconds)) seconds = 0;
  // Leaves the text's quote open: 1.5 gives [1.500000, "o", " and the caller must add the text and
  // the end.
  fmt::format_to(std::back_inserter(out), R"([{:.6f}, "o", ")", seconds);
}

std::string AsciicastOutputEvent(double seconds, std::string_view cp437) {
  std::string out;
  AppendAsciicastEventStart(seconds, out);
  AppendAsciicastText(cp437, out);
  out += kAsciicastEventEnd;
  return out;
}

// Takes the parts strictly in order and gives up at the first mismatch, including anything but
// blanks after the closing bracket. The type is returned as found and not limited to "o", so the
// caller has to check it.
std::optional<AsciicastEvent> ParseAsciicastEvent(std::string_view line) {
  Reader reader(line);
  AsciicastEvent event;
  if (!reader.Take('[')) return std::nullopt;
  std::optional<double> seconds = reader.Number();
  if (!seconds || !reader.Take(',')) return std::nullopt;
  std::optional<std::string> type = reader.String();
  if (!type || !reader.Take(',')) return std::nullopt;
  std::optional<std::string> text = reader.String();
  if (!text || !reader.Take(']') || !reader.AtEnd()) return std::nullopt;
  event.seconds = *seconds;
  event.type = std::move(*type);
  event.text = std::move(*text);
  return event;
}

}  // namespace korvash
