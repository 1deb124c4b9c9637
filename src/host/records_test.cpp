/*
 * Pins down the byte layout of the host's fixed-size records and the text form of their fields. A
 * record comes from New(), FromBytes() or the zero-filled default constructor, is changed through
 * typed accessors or by field name, and is then compared as raw bytes, as typed values or as
 * printed text. The layout test renders the bytes with HexDumpC and compares them with files read
 * by Golden; other tests use fixed offsets or walk the field tables that LayoutIsSound and
 * FindField also take. The tests share nothing but the golden files, which they only read, so
 * their order does not matter.
 */
#include "host/records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace korvash {
namespace {

// The bytes as `hexdump -C` prints them, so that the golden files can be
// made and checked with the standard tool.
std::string HexDumpC(std::span<const uint8_t> bytes) {
  std::string out;
  std::string previous;
  bool squeezing = false;
  char buffer[32];
  for (size_t line = 0; line < bytes.size(); line += 16) {
    // The last line may be short: 106 bytes give six full lines and one of 10.
    size_t n = std::min<size_t>(16, bytes.size() - line);
    std::string body(reinterpret_cast<const char*>(bytes.data() + line), n);
    // A run of equal full lines prints once and then as a single "*". 64 zero bytes become the
    // line at 00000000, a "*" and the closing 00000040. `previous` needs no update here because
    // the skipped line equals it.
    if (n == 16 && body == previous) {
      if (!squeezing) out += "*\n";
      squeezing = true;
      continue;
    }
    squeezing = false;
    previous = body;
    // One blank here and one in front of each byte make the two-blank gap after the offset.
    std::snprintf(buffer, sizeof buffer, "%08zx ", line);
    out += buffer;
    for (size_t i = 0; i < 16; ++i) {
      if (i == 8) out += ' ';
      if (i < n) {
        std::snprintf(buffer, sizeof buffer, " %02x", bytes[line + i]);
        out += buffer;
      } else {
        // As wide as " %02x", so the text column of a short last line stays aligned with the lines
        // above it.
        out += "   ";
      }
    }
    out += "  |";
    for (size_t i = 0; i < n; ++i) {
      uint8_t c = bytes[line + i];
      // A plain range test, so the dump does not depend on the locale as isprint would.
      out += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
    }
    out += "|\n";
  }
  // The closing line holds the total size, which also tells how far a squeezed run at the end
  // reached.
  std::snprintf(buffer, sizeof buffer, "%08zx\n", bytes.size());
  out += buffer;
  return out;
}

// A file that cannot be opened reads as an empty text. A dump has at least its closing line, so
// the comparison then fails instead of passing unnoticed.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(KORVASH_SOURCE_DIR) + "/src/host/testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The span is a view, not a copy. Passing the bytes of a temporary record works only because
// HexDumpC finishes its string before the full expression ends.
template <size_t N>
std::span<const uint8_t> Bytes(const std::array<uint8_t, N>& a) {
  return std::span<const uint8_t>(a.data(), a.size());
}

// Every kind, built from known values through its accessors, matches a
// layout written independently from the host's record descriptions.
TEST(RecordLayout, MatchesGoldenFiles) {
  SystemPaths paths = SystemPaths::New();
  paths.SetMainDir("C:\\KORVASH");
  paths.SetDataDir("C:\\DATA");
  paths.SetTextDir("C:\\TXT");
  paths.SetControlDir("C:\\CTL");
  paths.SetExtraPath("C:\\FILES");
  EXPECT_EQ(HexDumpC(Bytes(paths.bytes())), Golden("system_paths.golden"));

  HostConfig host = HostConfig::New();
  host.SetSystemName("Korvash Demo BBS");
  host.SetSysopName("Reed Calloway");
  host.SetIdleLimit(300);
  host.SetPauseText("[Press any key]");
  host.SetRemoteSysopAllowed(1);
  host.SetSystemPassword("SECRET");
  host.SetPortDriver(2);
  host.SetNodeCount(4);
  host.SetInputFieldShown(1);
  host.SetMultitaskerFlag(-1);
  EXPECT_EQ(HexDumpC(Bytes(host.bytes())), Golden("host_config.golden"));

  UserRecord user = UserRecord::New();
  user.SetUserHandle("Sysop");
  user.SetUserName("Reed Calloway");
  user.SetStatusText("Demo account");
  user.SetPageLength(24);
  user.SetSecurityLevel(255);
  user.SetLastCallDate("260105");
  user.SetDailyMinutes(120);
  user.SetMinutesUsed(-3);
  user.SetGraphicsMode(2);
  user.SetNormalColour(9);
  user.SetPromptColour(1);
  user.SetInputColour(2);
  user.SetRuleColour(7);
  user.SetDefaultProtocol('Z');
  EXPECT_EQ(HexDumpC(Bytes(user.bytes())), Golden("user_record.golden"));

  // The fresh node record has a golden file of its own because its initial values are not just
  // blanks and zeros; ConnectSpeed, for one, starts at -1.
  EXPECT_EQ(HexDumpC(Bytes(NodeRecord::New().bytes())), Golden("node_new.golden"));
  NodeRecord node = NodeRecord::New();
  node.SetConnectSpeed(28800);
  node.SetNodeActivity("Korvash 2.13");
  node.SetNodeUserRecord(2);
  node.SetNodeUserName("Tobias Grant");
  node.SetNodeLogonMinute(1439);
  node.SetUnknown66(-2);
  node.SetNodeWaiting(-1);
  node.SetNodeCallDate("260105");
  node.SetNodeResources(3);
  EXPECT_EQ(HexDumpC(Bytes(node.bytes())), Golden("node_record.golden"));

  ChannelRecord channel = ChannelRecord::New();
  channel.SetChannelRate(38400);
  channel.SetHandshake(1);
  channel.SetCommPort(2);
  channel.SetPortBase(0x2F8);
  channel.SetPortIrq(3);
  EXPECT_EQ(HexDumpC(Bytes(channel.bytes())), Golden("channel_record.golden"));

  ProtocolRecord protocol = ProtocolRecord::New();
  protocol.SetProtocolKey('Z');
  protocol.SetProtocolName("Zmodem");
  protocol.SetProtocolBatch(1);
  protocol.SetProtocolCommand("sz %3");
  EXPECT_EQ(HexDumpC(Bytes(protocol.bytes())), Golden("protocol_record.golden"));
}

TEST(RecordLayout, SizesAndTablesOfEveryKind) {
  // The sizes are written out as literals, so a changed kSize fails here even if the field table
  // was changed to agree with it.
  EXPECT_EQ(SystemPaths::kSize, 360u);
  EXPECT_EQ(HostConfig::kSize, 358u);
  EXPECT_EQ(UserRecord::kSize, 1048u);
  EXPECT_EQ(NodeRecord::kSize, 106u);
  EXPECT_EQ(ChannelRecord::kSize, 64u);
  EXPECT_EQ(ProtocolRecord::kSize, 73u);
  ASSERT_EQ(AllRecordKinds().size(), 6u);
  for (const RecordKindInfo& kind : AllRecordKinds()) {
    EXPECT_TRUE(LayoutIsSound(kind.fields, kind.size)) << kind.kind_name;
  }
  // The node file's unread ranges are in its table, so that nothing of the
  // record is hidden from the host kit.
  size_t covered = 0;
  // A sum of widths proves full coverage only together with the soundness check above: with no
  // overlaps and nothing outside the record, widths adding up to 106 leave no gap.
  for (const FieldInfo& f : NodeRecord::kFields) covered += f.width;
  EXPECT_EQ(covered, NodeRecord::kSize);
  // A layout with overlapping or misfitting fields is refused.
  constexpr FieldInfo overlap[] = {{"A", 0, 4, FieldType::kI32, 0},
                                   {"B", 2, 2, FieldType::kI16, 0}};
  // The width must fit the type: a 16-bit field cannot claim 4 bytes.
  constexpr FieldInfo wrong_width[] = {{"A", 0, 4, FieldType::kI16, 0}};
  // Checked against a size of 10 below: offset 8 plus width 4 ends at 12.
  constexpr FieldInfo outside[] = {{"A", 8, 4, FieldType::kI32, 0}};
  EXPECT_FALSE(LayoutIsSound(overlap, 16));
  EXPECT_FALSE(LayoutIsSound(wrong_width, 16));
  EXPECT_FALSE(LayoutIsSound(outside, 10));
}

TEST(RecordAccessors, ReadHandMadeBytesWithSignAndWidth) {
  std::array<uint8_t, 106> raw{};
  // A filler other than zero makes an accessor that reads a byte too many or at a wrong offset
  // return a visibly wrong number.
  raw.fill(0xEE);
  const uint8_t speed[] = {0xFE, 0xFF, 0xFF, 0xFF};  // -2
  std::copy(std::begin(speed), std::end(speed), raw.begin());
  const char activity[] = "Downloading\0\0 x   \0     ";  // 24 bytes, odd padding
  // The literal has a 25th byte, its terminating NUL, which must not spill into the next field.
  std::copy_n(activity, 24, raw.begin() + 4);
  // Numbers are stored low byte first: 9F 05 is 0x059F, or 1439.
  raw[64] = 0x9F;  // 1439
  raw[65] = 0x05;
  raw[72] = 0xFF;  // -1
  raw[73] = 0xFF;
  raw[90] = 0x00;  // 0x8000: the smallest 16-bit number
  raw[91] = 0x80;
  NodeRecord node = NodeRecord::FromBytes(raw).release_value();
  EXPECT_EQ(node.ConnectSpeed(), -2);
  // Explicit lengths are needed because a plain C string would end at the first NUL. Of the 24
  // bytes, the five blanks at the end are dropped and 19 remain.
  EXPECT_EQ(node.NodeActivityRaw(), std::string_view(activity, 24));
  // Only blanks are trailing padding; NULs and inner blanks stay.
  EXPECT_EQ(node.NodeActivity(), std::string("Downloading\0\0 x   \0", 19));
  EXPECT_EQ(node.NodeLogonMinute(), 1439);
  EXPECT_EQ(node.NodeWaiting(), -1);
  EXPECT_EQ(node.NodeResources(), -32768);
  // This field still holds the filler, so it reads as a negative 32-bit number.
  EXPECT_EQ(node.NodeUserRecord(), static_cast<int32_t>(0xEEEEEEEE));

  // The same two bytes, FF FF, go into both fields to show that only the field's type decides the
  // sign.
  ChannelRecord channel;
  channel.bytes()[52] = 0xFF;
  channel.bytes()[53] = 0xFF;
  channel.bytes()[54] = 0xFF;
  channel.bytes()[55] = 0xFF;
  EXPECT_EQ(channel.PortBase(), 65535);  // unsigned
  EXPECT_EQ(channel.PortIrq(), -1);      // signed

  UserRecord user;
  // Above 127, so reading the byte as a signed number would give -56.
  user.bytes()[400] = 200;
  user.bytes()[872] = 'y';
  EXPECT_EQ(user.NormalColour(), 200);
  EXPECT_EQ(user.DefaultProtocol(), 'y');
  EXPECT_EQ(user.UserName(), std::string(40, '\0'));  // zeros are not padding
}

TEST(RecordAccessors, TextSettersPadAndCut) {
  NodeRecord node = NodeRecord::New();
  node.SetNodeActivity("Downloading");
  // 11 letters and 13 blanks fill the 24 bytes.
  EXPECT_EQ(node.NodeActivityRaw(), "Downloading" + std::string(13, ' '));
  node.SetNodeActivity("Korvash 2.13 with a very long activity text");
  // The typed setter cuts silently at 24 characters, while SetFieldFromText refuses a text that is
  // too long.
  EXPECT_EQ(node.NodeActivityRaw(), "Korvash 2.13 with a very");
  EXPECT_EQ(node.NodeUserName(), "");  // all blanks read as an empty text
  node.SetNodeActivity("");
  EXPECT_EQ(node.NodeActivityRaw(), std::string(24, ' '));
  // Neighbours are untouched by a cut text.
  EXPECT_EQ(node.NodeUserRecord(), 0);
  EXPECT_EQ(node.ConnectSpeed(), -1);
}

TEST(RecordAccessors, ChangingOneFieldKeepsEveryOtherByte) {
  std::array<uint8_t, 1048> raw;
  // The pattern differs from the values written below: bytes 383 and 384 start as 102 and 139, and
  // byte 872 as 19. A setter that wrote nothing would therefore be noticed.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 37 + 11);
  UserRecord user = UserRecord::FromBytes(raw).release_value();
  user.SetMinutesUsed(0);
  user.SetDefaultProtocol('X');
  for (size_t i = 0; i < raw.size(); ++i) {
    // The two bytes of MinutesUsed start at an odd offset, so fields are packed without alignment.
    if (i == 383 || i == 384) {
      EXPECT_EQ(user.bytes()[i], 0) << i;
    } else if (i == 872) {
      EXPECT_EQ(user.bytes()[i], 'X');
    } else {
      EXPECT_EQ(user.bytes()[i], raw[i]) << "byte " << i << " changed";
    }
  }
}

TEST(RecordAccessors, FromBytesWantsExactlyOneRecord) {
  // One byte too few here, and below one too many for a record of 73 bytes.
  std::vector<uint8_t> short_record(105);
  auto node = NodeRecord::FromBytes(short_record);
  ASSERT_TRUE(node.is_error());
  EXPECT_EQ(node.error().message(), "NodeRecord: 105 bytes, a record has 106");
  EXPECT_EQ(node.error().dos(), DosError::kInvalidData);
  std::vector<uint8_t> long_record(74);
  EXPECT_TRUE(ProtocolRecord::FromBytes(long_record).is_error());
}

TEST(RecordKinds, FoundByFileNameOrKindName) {
  struct Case {
    std::string_view name;
    std::string_view kind;  // empty: none
  } by_file[] = {
      {"control.dat", "NodeRecord"},
      {"/srv/bbs/CTL/CONTROL.DAT", "NodeRecord"},
      {"MAIN.CFG", "HostConfig"},
      {"main.cfg", "HostConfig"},
      {"C:\\BBS\\Syspaths.Cfg", "SystemPaths"},
      {"userfile.dat", "UserRecord"},
      {"channels.cfg", "ChannelRecord"},
      {"download.cfg", "ProtocolRecord"},
      {"control.dat.bak", ""},
      {"", ""},
  };
  // Directories with either slash and the letter case are ignored, but the last part must match
  // whole, so "control.dat.bak" finds nothing. A null result becomes an empty view to compare with
  // the empty `kind`.
  for (const Case& c : by_file) {
    const RecordKindInfo* kind = RecordKindForFileName(c.name);
    EXPECT_EQ(kind == nullptr ? std::string_view() : kind->kind_name, c.kind) << c.name;
  }
  // A kind is found by its own name, its file name or that name without the extension, in any
  // letter case. A mere part such as "node" is not enough.
  EXPECT_EQ(RecordKindByName("noderecord")->file_name, "control.dat");
  EXPECT_EQ(RecordKindByName("CONTROL")->file_name, "control.dat");
  EXPECT_EQ(RecordKindByName("Download.cfg")->kind_name, "ProtocolRecord");
  EXPECT_EQ(RecordKindByName("node"), nullptr);
}

TEST(RecordKinds, NewRecordsOfEveryKind) {
  for (const RecordKindInfo& kind : AllRecordKinds()) {
    // Prefilled with 0xAA so that a byte fill_new leaves unwritten shows up in the checks below.
    std::vector<uint8_t> bytes(kind.size, 0xAA);
    kind.fill_new(bytes);
    for (const FieldInfo& f : kind.fields) {
      for (size_t i = f.offset; i < f.offset + f.width; ++i) {
        if (kind.kind_name == "NodeRecord") continue;  // has values of its own (golden file)
        uint8_t want = (f.type == FieldType::kText || f.type == FieldType::kChar) ? ' ' : 0;
        EXPECT_EQ(bytes[i], want) << kind.kind_name << "." << f.name;
      }
    }
    // Bytes outside the fields are zero.
    std::vector<bool> in_field(kind.size);
    for (const FieldInfo& f : kind.fields) {
      for (size_t i = f.offset; i < f.offset + f.width; ++i) in_field[i] = true;
    }
    for (size_t i = 0; i < kind.size; ++i) {
      if (!in_field[i]) {
        EXPECT_EQ(bytes[i], 0) << kind.kind_name << " byte " << i;
      }
    }
  }
}

TEST(FieldText, FormatsEveryType) {
  HostConfig host = HostConfig::New();
  // Control and high bytes print as \xNN, and inner quotes stay as they are. A backslash is
  // escaped only where it would otherwise read back as an escape, as before "x41"; the one at the
  // end stays plain. The blank after it is padding and is lost.
  host.SetSystemName("Korvash \"Demo\"\x01\xB3 \\x41\\ ");
  host.SetSystemPassword("Hunter2");
  host.SetNodeCount(-5);
  // Written as a subtraction because 2147483648 does not fit an int literal.
  host.SetIdleLimit(-2147483647 - 1);
  auto field = [](std::string_view name) { return *FindField(HostConfig::kFields, name); };
  EXPECT_EQ(FormatField(host.bytes(), field("SystemName"), false),
            "\"Korvash \"Demo\"\\x01\\xB3 \\x5Cx41\\\"");
  // Eight stars stand for seven letters, so the mask does not give the password's length away.
  EXPECT_EQ(FormatField(host.bytes(), field("SystemPassword"), false), "********");
  EXPECT_EQ(FormatField(host.bytes(), field("SystemPassword"), true), "\"Hunter2\"");
  EXPECT_EQ(FormatField(host.bytes(), field("nodecount"), false), "-5");
  EXPECT_EQ(FormatField(host.bytes(), field("IdleLimit"), false), "-2147483648");
  EXPECT_EQ(FormatField(host.bytes(), field("PauseText"), false), "\"\"");

  ChannelRecord channel = ChannelRecord::New();
  // 3 * 256 + 15 * 16 + 8 = 1016; port bases are shown in both notations.
  channel.SetPortBase(0x3F8);
  EXPECT_EQ(FormatField(channel.bytes(), *FindField(ChannelRecord::kFields, "PortBase"), false),
            "1016 (3F8h)");
  NodeRecord node = NodeRecord::New();
  const uint8_t reserved[] = {0x00, 0xAB, 0x10, 0xFF};
  node.SetUnknown68(reserved);
  EXPECT_EQ(FormatField(node.bytes(), *FindField(NodeRecord::kFields, "Unknown68"), false),
            "00 AB 10 FF");
  UserRecord user = UserRecord::New();
  EXPECT_EQ(FormatField(user.bytes(), *FindField(UserRecord::kFields, "DefaultProtocol"), false),
            "\" \"");  // a character field is shown whole
  EXPECT_EQ(FindField(UserRecord::kFields, "NoSuchField"), nullptr);
}

TEST(FieldText, QuotedTextsReadBackAsTheyWere) {
  // "\\x41" would come back as "A" if quoting left it alone, while "a\\xZZ" is no valid escape and
  // must survive unchanged.
  const std::string texts[] = {
      "", "C:\\KORVASH", "a\\xZZ", "\\x41", "\"", std::string("\0\x7F\xFF", 3), "trailing\\"};
  for (const std::string& text : texts) {
    auto back = UnquoteText(QuoteText(text));
    ASSERT_FALSE(back.is_error()) << text;
    EXPECT_EQ(back.value(), text);
  }
  EXPECT_TRUE(UnquoteText("no quotes").is_error());
  // A lone quote cannot serve as both the opening and the closing one.
  EXPECT_TRUE(UnquoteText("\"").is_error());
}

// Text may be given bare or quoted; the quoted form can carry escapes. Byte fields need no blanks
// between pairs: "0102" counts as two bytes, and is refused for the wrong count, not for its form.
TEST(FieldText, SetsFieldsByNameWithChecks) {
  struct Case {
    std::string_view field;
    std::string_view text;
    std::string_view shown;  // FormatField afterwards (revealed), or the error
    bool ok;
  } cases[] = {
      {"ConnectSpeed", "28800", "28800", true},
      {"ConnectSpeed", "-1", "-1", true},
      {"ConnectSpeed", "+7", "7", true},
      {"ConnectSpeed", "2147483648",
       "ConnectSpeed: 2147483648 is out of range (-2147483648 to 2147483647)", false},
      {"ConnectSpeed", "fast", "ConnectSpeed: \"fast\" is not a number", false},
      {"ConnectSpeed", "", "ConnectSpeed: \"\" is not a number", false},
      {"ConnectSpeed", "12x", "ConnectSpeed: \"12x\" is not a number", false},
      {"NodeLogonMinute", "32767", "32767", true},
      {"NodeLogonMinute", "-32769", "NodeLogonMinute: -32769 is out of range (-32768 to 32767)",
       false},
      {"NodeLogonMinute", "0x10", "16", true},
      {"NodeActivity", "Korvash 2.13", "\"Korvash 2.13\"", true},
      {"NodeActivity", "\"  padded \\x01\"", "\"  padded \\x01\"", true},
      {"NodeActivity", "A text that is far too long",
       "NodeActivity: a text of 27 characters does not fit in 24", false},
      {"NodeCallDate", "260105", "\"260105\"", true},
      {"Unknown92", "01 02 03 04 05 06 07 08 09 0a 0B 0c 0d 0e",
       "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E", true},
      {"Unknown92", "0102", "Unknown92: give 14 bytes, not 2", false},
      {"Unknown68", "zz zz zz zz", "Unknown68: give the bytes as hex pairs", false},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh record, so no row depends on an earlier one.
    NodeRecord node = NodeRecord::New();
    const FieldInfo* field = FindField(NodeRecord::kFields, c.field);
    ASSERT_NE(field, nullptr) << c.field;
    // A copy to prove that a refused value leaves the whole record alone, not just the named
    // field.
    NodeRecord before = node;
    auto set = SetFieldFromText(node.bytes(), *field, c.text);
    if (c.ok) {
      ASSERT_FALSE(set.is_error()) << c.field << "=" << c.text << ": " << set.error().message();
      EXPECT_EQ(FormatField(node.bytes(), *field, true), c.shown) << c.field << "=" << c.text;
    } else {
      ASSERT_TRUE(set.is_error()) << c.field << "=" << c.text;
      EXPECT_EQ(set.error().message(), c.shown);
      EXPECT_EQ(node, before) << "a refused value changed the record";
    }
  }

  ChannelRecord channel = ChannelRecord::New();
  const FieldInfo& base = *FindField(ChannelRecord::kFields, "PortBase");
  // Hex is accepted with a trailing h as well as with a leading 0x.
  ASSERT_FALSE(SetFieldFromText(channel.bytes(), base, "2F8h").is_error());
  EXPECT_EQ(channel.PortBase(), 0x2F8);
  ASSERT_FALSE(SetFieldFromText(channel.bytes(), base, "65535").is_error());
  // Both values lie just outside the unsigned 16-bit range of 0 to 65535.
  EXPECT_TRUE(SetFieldFromText(channel.bytes(), base, "-1").is_error());
  EXPECT_TRUE(SetFieldFromText(channel.bytes(), base, "65536").is_error());

  ProtocolRecord protocol = ProtocolRecord::New();
  const FieldInfo& key = *FindField(ProtocolRecord::kFields, "ProtocolKey");
  const FieldInfo& batch = *FindField(ProtocolRecord::kFields, "ProtocolBatch");
  ASSERT_FALSE(SetFieldFromText(protocol.bytes(), key, "Z").is_error());
  EXPECT_EQ(protocol.ProtocolKey(), 'Z');
  ASSERT_FALSE(SetFieldFromText(protocol.bytes(), key, "\"\\x80\"").is_error());
  // The cast matters where char is signed: 0x80 would then be -128 and never equal 128.
  EXPECT_EQ(static_cast<uint8_t>(protocol.ProtocolKey()), 0x80);
  EXPECT_EQ(SetFieldFromText(protocol.bytes(), key, "ZX").error().message(),
            "ProtocolKey: give exactly one character");
  // One past the largest value of an unsigned byte; it is refused rather than wrapped to 0.
  EXPECT_EQ(SetFieldFromText(protocol.bytes(), batch, "256").error().message(),
            "ProtocolBatch: 256 is out of range (0 to 255)");
}

}  // namespace
}  // namespace korvash
