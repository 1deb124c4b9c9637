#include "host/records.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <vector>

#include "base/text.h"

namespace korvash {

namespace record_bytes {

// A field of blanks alone gives an empty text. Zero bytes are not blanks, so a text field filled
// with zeros comes back at full width.
std::string TrimmedText(const uint8_t* p, size_t width) {
  std::string_view raw = RawText(p, width);
  size_t end = raw.find_last_not_of(' ');
  return std::string(end == std::string_view::npos ? std::string_view() : raw.substr(0, end + 1));
}

// Rewrites the whole field, so no tail of a longer old text remains: "AB" in a width of 5 becomes
// "AB" and three blanks. Text that is too long is cut silently; SetFieldFromText checks the length
// before it calls this.
void StoreText(uint8_t* p, size_t width, std::string_view text) {
  size_t n = std::min(width, text.size());
  std::copy_n(reinterpret_cast<const uint8_t*>(text.data()), n, p);
  std::fill(p + n, p + width, static_cast<uint8_t>(' '));
}

void StoreBytes(uint8_t* p, size_t width, std::span<const uint8_t> bytes) {
  size_t n = std::min(width, bytes.size());
  std::copy_n(bytes.begin(), n, p);
  std::fill(p + n, p + width, static_cast<uint8_t>(0));
}

}  // namespace record_bytes

void FillBlankRecord(std::span<uint8_t> record, std::span<const FieldInfo> fields) {
  // Zeros go in first and over everything, so the bytes between listed fields are defined too.
  std::fill(record.begin(), record.end(), static_cast<uint8_t>(0));
  for (const FieldInfo& f : fields) {
    if (f.type == FieldType::kText || f.type == FieldType::kChar) {
      std::fill_n(record.begin() + f.offset, f.width, static_cast<uint8_t>(' '));
    }
  }
}

namespace {

template <typename R>
R BlankRecord() {
  R record;
  FillBlankRecord(record.bytes(), R::kFields);
  return record;
}

}  // namespace

SystemPaths SystemPaths::New() {
  return BlankRecord<SystemPaths>();
}
HostConfig HostConfig::New() {
  return BlankRecord<HostConfig>();
}
UserRecord UserRecord::New() {
  return BlankRecord<UserRecord>();
}
ChannelRecord ChannelRecord::New() {
  return BlankRecord<ChannelRecord>();
}
ProtocolRecord ProtocolRecord::New() {
  return BlankRecord<ProtocolRecord>();
}

NodeRecord NodeRecord::New() {
  // The blank record must come first, as it would wipe the three values set after it. START takes
  // 5 of its 8 bytes and keeps blanks in the rest.
  NodeRecord record = BlankRecord<NodeRecord>();
  record.SetConnectSpeed(-1);
  record.SetUnknown74("START");
  record.SetNodeCallDate("900101");
  return record;
}

// --- Kinds -----------------------------------------------------------------

namespace {

// Gives every kind a function of the same signature, so the table can hold a plain pointer to it.
// The copy does not look at the size of `out`, which must have room for kSize bytes.
template <typename R>
void FillNew(std::span<uint8_t> out) {
  R record = R::New();
  std::copy(record.bytes().begin(), record.bytes().end(), out.begin());
}

template <typename R>
constexpr RecordKindInfo KindOf(std::string_view file_name) {
  // The fields span refers to the class's static table, so it stays valid for the whole run.
  return RecordKindInfo{R::kKindName, file_name, R::kSize, R::kFields, &FillNew<R>};
}

const RecordKindInfo kKinds[] = {
    KindOf<SystemPaths>("syspaths.cfg"),   KindOf<HostConfig>("MAIN.CFG"),
    KindOf<UserRecord>("userfile.dat"),    KindOf<NodeRecord>("control.dat"),
    KindOf<ChannelRecord>("channels.cfg"), KindOf<ProtocolRecord>("download.cfg"),
};

}  // namespace

std::span<const RecordKindInfo> AllRecordKinds() {
  return kKinds;
}

const RecordKindInfo* RecordKindForFileName(std::string_view path) {
  // Either slash ends the directory part, so C:\HOST\main.cfg and host/main.cfg both leave
  // main.cfg. A path with neither is compared whole.
  size_t slash = path.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const RecordKindInfo& kind : kKinds) {
    if (EqualsIgnoringCase(base, kind.file_name)) return &kind;
  }
  return nullptr;
}

const RecordKindInfo* RecordKindByName(std::string_view name) {
  for (const RecordKindInfo& kind : kKinds) {
    // For MAIN.CFG the stem is MAIN, so "main", "main.cfg" and "hostconfig" all find the same
    // entry.
    std::string_view stem = kind.file_name.substr(0, kind.file_name.find('.'));
    if (EqualsIgnoringCase(name, kind.file_name) || EqualsIgnoringCase(name, stem) ||
        EqualsIgnoringCase(name, kind.kind_name)) {
      return &kind;
    }
  }
  return nullptr;
}

const FieldInfo* FindField(std::span<const FieldInfo> fields, std::string_view name) {
  for (const FieldInfo& f : fields) {
    if (EqualsIgnoringCase(f.name, name)) return &f;
  }
  return nullptr;
}

// --- Printing ----------------------------------------------------------------

namespace {
constexpr char kHexDigits[] = "0123456789ABCDEF";
}

std::string QuoteText(std::string_view text) {
  // Written in place, at most four characters a byte, in one pass: record
  // texts are mostly escapes when they hold binary bytes.
  std::string out(text.size() * 4 + 2, '"');
  char* at = out.data() + 1;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c > 0x7E || (c == '\\' && i + 1 < text.size() && text[i + 1] == 'x')) {
      *at++ = '\\';
      *at++ = 'x';
      *at++ = kHexDigits[c >> 4];
      *at++ = kHexDigits[c & 15];
    } else {
      *at++ = static_cast<char>(c);
    }
  }
  *at++ = '"';
  out.resize(static_cast<size_t>(at - out.data()));
  return out;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ErrorOr<std::string> UnquoteText(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') {
    return Error::Message("a quoted text begins and ends with \"");
  }
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  // Written in place: the text never grows.
  std::string out(inner.size(), '\0');
  size_t length = 0;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 3 < inner.size() && inner[i + 1] == 'x') {
      int high = HexDigit(inner[i + 2]);
      int low = HexDigit(inner[i + 3]);
      if (high >= 0 && low >= 0) {
        out[length++] = static_cast<char>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    out[length++] = inner[i];
  }
  out.resize(length);
  return out;
}

std::string FormatField(std::span<const uint8_t> record, const FieldInfo& field, bool reveal) {
  if (field.secret() && !reveal) return "********";
  const uint8_t* p = record.data() + field.offset;
  switch (field.type) {
    case FieldType::kText:
      return QuoteText(record_bytes::TrimmedText(p, field.width));
    case FieldType::kChar:
      return QuoteText(record_bytes::RawText(p, 1));
    case FieldType::kU8:
      return std::to_string(*p);
    case FieldType::kI16:
      return std::to_string(record_bytes::LoadI16(p));
    case FieldType::kU16: {
      uint16_t v = record_bytes::LoadU16(p);
      if (field.flags & kFieldHex) return fmt::format("{} ({:X}h)", v, v);
      return std::to_string(v);
    }
    case FieldType::kI32:
      return std::to_string(record_bytes::LoadI32(p));
    case FieldType::kBytes: {
      std::string out;
      out.reserve(field.width * 3);
      for (size_t i = 0; i < field.width; ++i) {
        if (i > 0) out += ' ';
        out += kHexDigits[p[i] >> 4];
        out += kHexDigits[p[i] & 15];
      }
      return out;
    }
  }
  return {};
}

// --- Setting -----------------------------------------------------------------

namespace {

// Decimal with an optional sign, or hexadecimal as 0x1F / 1Fh.
ErrorOr<int64_t> ParseInteger(std::string_view text) {
  // `digits` is narrowed step by step, while `text` stays whole for the error messages.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // Needs a digit after the prefix: "0x" alone is read as decimal, stops at the x and is refused.
  // The suffix form has the same guard, so "h" is no number.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 1 && (digits.back() == 'h' || digits.back() == 'H')) {
    base = 16;
    digits.remove_suffix(1);
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // The whole text must be used up, so "12a" fails, and so does a second sign, which an unsigned
  // conversion does not accept. On overflow the end still lies after the last digit, so a number
  // that is too large goes on to the range error below.
  if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
    return Error::Dos(DosError::kInvalidData, fmt::format("\"{}\" is not a number", text));
  }
  if (ec == std::errc::result_out_of_range ||
      magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return Error::Dos(DosError::kInvalidData, fmt::format("{} is out of range", text));
  }
  auto value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

ErrorOr<std::string> TextValue(std::string_view text) {
  // A quote at one end only is part of the text and is stored with it.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return UnquoteText(text);
  return std::string(text);
}

Error FieldError(const FieldInfo& field, const std::string& what) {
  return Error::Dos(DosError::kInvalidData, fmt::format("{}: {}", field.name, what));
}

}  // namespace

// Each branch checks its value completely before it stores anything, so an error leaves the record
// unchanged.
ErrorOr<void> SetFieldFromText(std::span<uint8_t> record, const FieldInfo& field,
                               std::string_view text) {
  uint8_t* p = record.data() + field.offset;
  switch (field.type) {
    case FieldType::kText: {
      auto value = TextValue(text);
      if (value.is_error()) return FieldError(field, value.error().message());
      // Measured after unquoting, so an escape such as \x41 counts as one character and the quotes
      // count for nothing.
      if (value.value().size() > field.width) {
        return FieldError(field, fmt::format("a text of {} characters does not fit in {}",
                                             value.value().size(), field.width));
      }
      record_bytes::StoreText(p, field.width, value.value());
      return {};
    }
    case FieldType::kChar: {
      auto value = TextValue(text);
      if (value.is_error()) return FieldError(field, value.error().message());
      if (value.value().size() != 1) return FieldError(field, "give exactly one character");
      *p = static_cast<uint8_t>(value.value()[0]);
      return {};
    }
    case FieldType::kBytes: {
      std::vector<uint8_t> bytes;
      // The step is in the body: one for a blank, two for a pair. "0AFF" and "0A FF" both give two
      // bytes, but "0 A" fails because a blank cannot split a pair.
      for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
          ++i;
          continue;
        }
        int high = HexDigit(text[i]);
        int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        if (high < 0 || low < 0) return FieldError(field, "give the bytes as hex pairs");
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
        i += 2;
      }
      // With the count exact, StoreBytes has nothing to cut or pad.
      if (bytes.size() != field.width) {
        return FieldError(field, fmt::format("give {} bytes, not {}", field.width, bytes.size()));
      }
      record_bytes::StoreBytes(p, field.width, bytes);
      return {};
    }
    case FieldType::kU8:
    case FieldType::kI16:
    case FieldType::kU16:
    case FieldType::kI32:
      break;
  }
  // The four number types share one parser and differ only in their range and in how they are
  // stored.
  auto parsed = ParseInteger(text);
  if (parsed.is_error()) return FieldError(field, parsed.error().message());
  int64_t v = parsed.value();
  int64_t low = 0;
  int64_t high = 0;
  switch (field.type) {
    case FieldType::kU8:
      high = 255;
      break;
    case FieldType::kI16:
      low = -32768;
      high = 32767;
      break;
    case FieldType::kU16:
      high = 65535;
      break;
    default:
      low = std::numeric_limits<int32_t>::min();
      high = std::numeric_limits<int32_t>::max();
      break;
  }
  // Compared in 64 bits before narrowing; otherwise 40000 in an I16 field would be stored as
  // -25536.
  if (v < low || v > high) {
    return FieldError(field, fmt::format("{} is out of range ({} to {})", text, low, high));
  }
  switch (field.type) {
    case FieldType::kU8:
      *p = static_cast<uint8_t>(v);
      break;
    case FieldType::kI16:
    case FieldType::kU16:
      // The signed type shares this store because the conversion keeps the bits: -1 becomes FFFFh,
      // and LoadI16 reads it back as -1.
      record_bytes::StoreU16(p, static_cast<uint16_t>(v));
      break;
    default:
      record_bytes::StoreI32(p, static_cast<int32_t>(v));
      break;
  }
  return {};
}

}  // namespace korvash
