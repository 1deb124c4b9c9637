// The host's fixed-length records, one codec per kind.
//
// A record is its raw bytes: whatever the program does not read is kept
// exactly as read and written back unchanged.  Numbers are little-endian,
// texts are blank-padded.  Each kind's fields are listed once, in an X-macro
// (name, offset, width, type, flags); that one list produces both the typed
// accessors and the field table that drives printing and setting by name.
//
// Accessors by type:
//   Text   std::string Name() (trailing blanks removed), std::string_view
//          NameRaw() (all bytes), SetName(text) (cut to width, blank-padded)
//   Char   char Name(), SetName(char)
//   U8     uint8_t     I16 int16_t     U16 uint16_t     I32 int32_t
//   Bytes  std::span<const uint8_t> Name(), SetName(bytes) (cut, zero-padded)
//
// Codecs are pure: bytes in, values out.  Numbering records from 1 and
// reading or writing them is the file layer's business.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvash {

enum class FieldType : uint8_t { kText, kChar, kU8, kI16, kU16, kI32, kBytes };

// Flags of a field in its table.
inline constexpr uint8_t kFieldPlain = 0;
inline constexpr uint8_t kFieldSecret = 1;   // printed as ******** unless revealed
inline constexpr uint8_t kFieldHex = 2;      // printed in hexadecimal as well
inline constexpr uint8_t kFieldUnknown = 4;  // kept for the host; Korvash does not read it

struct FieldInfo {
  std::string_view name;
  uint16_t offset;
  uint16_t width;
  FieldType type;
  uint8_t flags;

  bool secret() const { return (flags & kFieldSecret) != 0; }
};

// Little-endian loads and stores on a record's bytes.
namespace record_bytes {

inline uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline int16_t LoadI16(const uint8_t* p) {
  return static_cast<int16_t>(LoadU16(p));
}
inline int32_t LoadI32(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}
inline void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void StoreI32(uint8_t* p, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline std::string_view RawText(const uint8_t* p, size_t width) {
  return std::string_view(reinterpret_cast<const char*>(p), width);
}
// The field as a text: trailing blanks removed (other padding is kept).
std::string TrimmedText(const uint8_t* p, size_t width);
// Writes the text cut to the width and padded with blanks.
void StoreText(uint8_t* p, size_t width, std::string_view text);
void StoreBytes(uint8_t* p, size_t width, std::span<const uint8_t> bytes);

}  // namespace record_bytes

// The raw bytes of one record of N bytes, shared by every kind.
template <typename Derived, size_t N>
class RecordOf {
 public:
  static constexpr size_t kSize = N;

  RecordOf() { bytes_.fill(0); }

  // Exactly kSize bytes; anything else is an error.
  static ErrorOr<Derived> FromBytes(std::span<const uint8_t> bytes) {
    if (bytes.size() != N) {
      return Error::Dos(DosError::kInvalidData, std::string(Derived::kKindName) + ": " +
                                                    std::to_string(bytes.size()) +
                                                    " bytes, a record has " + std::to_string(N));
    }
    Derived record;
    std::copy(bytes.begin(), bytes.end(), record.bytes_.begin());
    return record;
  }

  std::array<uint8_t, N>& bytes() { return bytes_; }
  const std::array<uint8_t, N>& bytes() const { return bytes_; }

  bool operator==(const RecordOf&) const = default;

 protected:
  uint8_t* at(size_t offset) { return bytes_.data() + offset; }
  const uint8_t* at(size_t offset) const { return bytes_.data() + offset; }

 private:
  std::array<uint8_t, N> bytes_;
};

// Sets every text and character field to blanks and everything else to zero
// bytes: the new record of a kind that has no values of its own.
void FillBlankRecord(std::span<uint8_t> record, std::span<const FieldInfo> fields);

// A layout is sound when every field lies inside the record, has the width
// of its type, and follows the previous one without overlap.
constexpr bool LayoutIsSound(std::span<const FieldInfo> fields, size_t size) {
  size_t end = 0;
  for (const FieldInfo& f : fields) {
    if (f.offset < end || f.offset + f.width > size || f.width == 0) return false;
    switch (f.type) {
      case FieldType::kChar:
      case FieldType::kU8:
        if (f.width != 1) return false;
        break;
      case FieldType::kI16:
      case FieldType::kU16:
        if (f.width != 2) return false;
        break;
      case FieldType::kI32:
        if (f.width != 4) return false;
        break;
      case FieldType::kText:
      case FieldType::kBytes:
        break;
    }
    end = f.offset + f.width;
  }
  return true;
}

#define KORVASH_RECORD_ACCESSORS_Text(name, offset, width) \
  std::string name() const {                               \
    return record_bytes::TrimmedText(at(offset), width);   \
  }                                                        \
  std::string_view name##Raw() const {                     \
    return record_bytes::RawText(at(offset), width);       \
  }                                                        \
  void Set##name(std::string_view text) {                  \
    record_bytes::StoreText(at(offset), width, text);      \
  }
#define KORVASH_RECORD_ACCESSORS_Char(name, offset, width) \
  char name() const {                                      \
    return static_cast<char>(*at(offset));                 \
  }                                                        \
  void Set##name(char value) {                             \
    *at(offset) = static_cast<uint8_t>(value);             \
  }
#define KORVASH_RECORD_ACCESSORS_U8(name, offset, width) \
  uint8_t name() const {                                 \
    return *at(offset);                                  \
  }                                                      \
  void Set##name(uint8_t value) {                        \
    *at(offset) = value;                                 \
  }
#define KORVASH_RECORD_ACCESSORS_I16(name, offset, width)             \
  int16_t name() const {                                              \
    return record_bytes::LoadI16(at(offset));                         \
  }                                                                   \
  void Set##name(int16_t value) {                                     \
    record_bytes::StoreU16(at(offset), static_cast<uint16_t>(value)); \
  }
#define KORVASH_RECORD_ACCESSORS_U16(name, offset, width) \
  uint16_t name() const {                                 \
    return record_bytes::LoadU16(at(offset));             \
  }                                                       \
  void Set##name(uint16_t value) {                        \
    record_bytes::StoreU16(at(offset), value);            \
  }
#define KORVASH_RECORD_ACCESSORS_I32(name, offset, width) \
  int32_t name() const {                                  \
    return record_bytes::LoadI32(at(offset));             \
  }                                                       \
  void Set##name(int32_t value) {                         \
    record_bytes::StoreI32(at(offset), value);            \
  }
#define KORVASH_RECORD_ACCESSORS_Bytes(name, offset, width) \
  std::span<const uint8_t> name() const {                   \
    return std::span<const uint8_t>(at(offset), width);     \
  }                                                         \
  void Set##name(std::span<const uint8_t> value) {          \
    record_bytes::StoreBytes(at(offset), width, value);     \
  }

#define KORVASH_RECORD_ACCESSORS(name, offset, width, type, flags) \
  KORVASH_RECORD_ACCESSORS_##type(name, offset, width)
#define KORVASH_RECORD_FIELD_INFO(name, offset, width, type, flags) \
  FieldInfo{#name, offset, width, FieldType::k##type, flags},

// Declares the accessors and the field table of a record class.
#define KORVASH_RECORD_BODY(Class, FIELDS)                                    \
 public:                                                                      \
  FIELDS(KORVASH_RECORD_ACCESSORS)                                            \
  static constexpr FieldInfo kFields[] = {FIELDS(KORVASH_RECORD_FIELD_INFO)}; \
  static_assert(LayoutIsSound(kFields, kSize), #Class " layout");

// syspaths.cfg: nine 40-byte directories of the host.
#define KORVASH_SYSTEM_PATHS_FIELDS(F)       \
  F(MainDir, 0, 40, Text, kFieldPlain)       \
  F(Unused40, 40, 40, Text, kFieldUnknown)   \
  F(DataDir, 80, 40, Text, kFieldPlain)      \
  F(Unused120, 120, 40, Text, kFieldUnknown) \
  F(TextDir, 160, 40, Text, kFieldPlain)     \
  F(ControlDir, 200, 40, Text, kFieldPlain)  \
  F(Unused240, 240, 40, Text, kFieldUnknown) \
  F(Unused280, 280, 40, Text, kFieldUnknown) \
  F(ExtraPath, 320, 40, Text, kFieldPlain)

class SystemPaths : public RecordOf<SystemPaths, 360> {
 public:
  static constexpr std::string_view kKindName = "SystemPaths";
  static SystemPaths New();
  KORVASH_RECORD_BODY(SystemPaths, KORVASH_SYSTEM_PATHS_FIELDS)
};

// MAIN.CFG: the host's configuration.
#define KORVASH_HOST_CONFIG_FIELDS(F)             \
  F(SystemName, 0, 40, Text, kFieldPlain)         \
  F(SysopName, 40, 40, Text, kFieldPlain)         \
  F(IdleLimit, 80, 4, I32, kFieldPlain)           \
  F(PauseText, 84, 24, Text, kFieldPlain)         \
  F(RemoteSysopAllowed, 159, 2, I16, kFieldPlain) \
  F(SystemPassword, 169, 16, Text, kFieldSecret)  \
  F(PortDriver, 201, 2, I16, kFieldPlain)         \
  F(NodeCount, 210, 2, I16, kFieldPlain)          \
  F(InputFieldShown, 326, 2, I16, kFieldPlain)    \
  F(MultitaskerFlag, 356, 2, I16, kFieldPlain)

class HostConfig : public RecordOf<HostConfig, 358> {
 public:
  static constexpr std::string_view kKindName = "HostConfig";
  static HostConfig New();
  KORVASH_RECORD_BODY(HostConfig, KORVASH_HOST_CONFIG_FIELDS)
};

// userfile.dat: one record per caller.  StatusText is the 12-character field
// shown on the local status line.
#define KORVASH_USER_RECORD_FIELDS(F)        \
  F(UserHandle, 0, 40, Text, kFieldPlain)    \
  F(UserName, 40, 40, Text, kFieldPlain)     \
  F(StatusText, 165, 12, Text, kFieldPlain)  \
  F(PageLength, 335, 2, I16, kFieldPlain)    \
  F(SecurityLevel, 373, 2, I16, kFieldPlain) \
  F(LastCallDate, 375, 6, Text, kFieldPlain) \
  F(DailyMinutes, 381, 2, I16, kFieldPlain)  \
  F(MinutesUsed, 383, 2, I16, kFieldPlain)   \
  F(GraphicsMode, 393, 2, I16, kFieldPlain)  \
  F(NormalColour, 400, 1, U8, kFieldPlain)   \
  F(PromptColour, 401, 1, U8, kFieldPlain)   \
  F(InputColour, 402, 1, U8, kFieldPlain)    \
  F(RuleColour, 403, 1, U8, kFieldPlain)     \
  F(DefaultProtocol, 872, 1, Char, kFieldPlain)

class UserRecord : public RecordOf<UserRecord, 1048> {
 public:
  static constexpr std::string_view kKindName = "UserRecord";
  static UserRecord New();
  KORVASH_RECORD_BODY(UserRecord, KORVASH_USER_RECORD_FIELDS)
};

// control.dat: one record per node (record n + 1 is node n).  The Unknown
// fields are the host's; they are kept and shown, never interpreted.
#define KORVASH_NODE_RECORD_FIELDS(F)         \
  F(ConnectSpeed, 0, 4, I32, kFieldPlain)     \
  F(NodeActivity, 4, 24, Text, kFieldPlain)   \
  F(NodeUserRecord, 28, 4, I32, kFieldPlain)  \
  F(NodeUserName, 32, 32, Text, kFieldPlain)  \
  F(NodeLogonMinute, 64, 2, I16, kFieldPlain) \
  F(Unknown66, 66, 2, I16, kFieldUnknown)     \
  F(Unknown68, 68, 4, Bytes, kFieldUnknown)   \
  F(NodeWaiting, 72, 2, I16, kFieldPlain)     \
  F(Unknown74, 74, 8, Text, kFieldUnknown)    \
  F(NodeCallDate, 82, 6, Text, kFieldPlain)   \
  F(Unknown88, 88, 2, I16, kFieldUnknown)     \
  F(NodeResources, 90, 2, I16, kFieldPlain)   \
  F(Unknown92, 92, 14, Bytes, kFieldUnknown)

class NodeRecord : public RecordOf<NodeRecord, 106> {
 public:
  static constexpr std::string_view kKindName = "NodeRecord";
  // The values the host and Korvash give a record that did not exist: speed
  // -1 (not in use), blanks, zeros, "START" at 74 and the date "900101".
  static NodeRecord New();
  KORVASH_RECORD_BODY(NodeRecord, KORVASH_NODE_RECORD_FIELDS)
};

// channels.cfg: one record per node n >= 1.
#define KORVASH_CHANNEL_RECORD_FIELDS(F)  \
  F(ChannelRate, 40, 4, I32, kFieldPlain) \
  F(Handshake, 46, 2, I16, kFieldPlain)   \
  F(CommPort, 48, 2, I16, kFieldPlain)    \
  F(PortBase, 52, 2, U16, kFieldHex)      \
  F(PortIrq, 54, 2, I16, kFieldPlain)

class ChannelRecord : public RecordOf<ChannelRecord, 64> {
 public:
  static constexpr std::string_view kKindName = "ChannelRecord";
  static ChannelRecord New();
  KORVASH_RECORD_BODY(ChannelRecord, KORVASH_CHANNEL_RECORD_FIELDS)
};

// download.cfg: one record per transfer protocol.
#define KORVASH_PROTOCOL_RECORD_FIELDS(F)   \
  F(ProtocolKey, 0, 1, Char, kFieldPlain)   \
  F(ProtocolName, 1, 23, Text, kFieldPlain) \
  F(ProtocolBatch, 24, 1, U8, kFieldPlain)  \
  F(ProtocolCommand, 25, 48, Text, kFieldPlain)

class ProtocolRecord : public RecordOf<ProtocolRecord, 73> {
 public:
  static constexpr std::string_view kKindName = "ProtocolRecord";
  static ProtocolRecord New();
  KORVASH_RECORD_BODY(ProtocolRecord, KORVASH_PROTOCOL_RECORD_FIELDS)
};

// --- Generic access through the field tables ------------------------------

struct RecordKindInfo {
  std::string_view kind_name;  // "NodeRecord"
  std::string_view file_name;  // "control.dat", as the host names it
  size_t size;
  std::span<const FieldInfo> fields;
  // Writes the kind's new record into `out` (size bytes).
  void (*fill_new)(std::span<uint8_t> out);
};

std::span<const RecordKindInfo> AllRecordKinds();

// The kind of a file name (the last path component, any letter case), or of
// a kind name given by hand: the file name ("control.dat"), its stem
// ("control") or the codec name ("NodeRecord"), any letter case.
const RecordKindInfo* RecordKindForFileName(std::string_view path);
const RecordKindInfo* RecordKindByName(std::string_view name);

// The field of that name, any letter case; nullptr when there is none.
const FieldInfo* FindField(std::span<const FieldInfo> fields, std::string_view name);

// A field's value as printed: texts in quotes with trailing blanks removed
// and other bytes outside 20h..7Eh as \xNN (a backslash that would read as
// such an escape is itself written \x5C); one-character fields in quotes
// with nothing removed; numbers in decimal, hex fields followed by
// " (3F8h)"; byte fields as hex pairs.  Secret fields print as "********"
// unless `reveal`.
std::string FormatField(std::span<const uint8_t> record, const FieldInfo& field, bool reveal);

// Sets a field from text as a user types it.  Texts: taken as they stand,
// or, when wrapped in double quotes, the inside with \xNN escapes decoded;
// a text longer than the field is an error, a shorter one is blank-padded.
// Characters: one byte (same quoting).  Numbers: decimal with an optional
// sign, or hexadecimal as 0x3F8 or 3F8h; out of the field's range is an
// error.  Bytes: hex pairs, blanks allowed between them, exactly the width.
ErrorOr<void> SetFieldFromText(std::span<uint8_t> record, const FieldInfo& field,
                               std::string_view text);

// The printed form of a text (see FormatField), and its inverse.
std::string QuoteText(std::string_view text);
ErrorOr<std::string> UnquoteText(std::string_view quoted);

}  // namespace korvash
