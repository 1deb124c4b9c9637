/*
 * Checks the machine profile from text to merged result. The parser tests feed whole files or
 * single lines to ParseMachineFile and compare the values it fixes and the exact problem texts.
 * The merge tests build MachineFile and HostFacts by hand or by parsing, so they need no host. The
 * last test runs the whole path through a FakeMachineHost, whose map of paths to texts stands in
 * for the disk. The tests share no state, only the Date helper.
 */
#include "platform/pc/machine_profile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fakes/machine_host_fake.h"

namespace korvash {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The argument must hold at most eight characters, since the copy has no bound of its own; a
// shorter one would leave zero bytes at the end.
BiosDateArea Date(std::string_view eight) {
  BiosDateArea area{};
  std::copy(eight.begin(), eight.end(), area.begin());
  return area;
}

TEST(ParseMachineFile, AFullFileWithCommentsBlankLinesAndCrLf) {
  MachineFile f = ParseMachineFile(
      "# a PS/2 with everything\r\n"
      "\r\n"
      "model_byte = F8\r\n"
      "   # indented comment\r\n"
      "bios_date_area=01/15/92\r\n"
      "equipment_word = 4261\r\n"
      "\tconventional_kb\t=\t639\t\r\n"
      "extended_kb = 15360\r\n"
      "ems = 2048/1024\r\n"
      "video = ega-mono\r\n"
      "dos_version = 3.30\r\n"
      "cpu = 80386\r\n"
      "fpu = 80287\r\n"
      "free_memory = 524288");  // no line end at the end
  // Starts with every optional empty, so a value the parser set without being asked would also
  // make the comparison fail.
  MachineFile want;
  want.model_byte = 0xF8;
  want.bios_date_area = Date("01/15/92");
  want.equipment_word = 0x4261;
  want.conventional_kb = 639;
  want.extended_kb = ExtendedMemory{true, 15360};
  want.ems = ExpandedMemory{ExpandedMemory::State::kPresent, 2048, 1024};
  want.video = VideoAdapter::kEgaMono;
  want.dos_version = DosVersion{3, 30};
  want.cpu = Processor::k80386;
  want.fpu = Coprocessor::k80287;
  want.free_memory = 524288;
  // The defaulted operator== covers problems too, so this also demands that no line was rejected.
  EXPECT_EQ(f, want);
  EXPECT_THAT(f.problems, IsEmpty());
}

TEST(ParseMachineFile, ProblemsNameTheirLineAndTheRestIsStillRead) {
  MachineFile f = ParseMachineFile(
      "# header\n"           // 1
      "\n"                   // 2
      "model_byte FC\n"      // 3
      "colour = vga\n"       // 4
      "model_byte = 1FC\n"   // 5
      "video = ega-color\n"  // 6
      "cpu = 80486\n"        // 7
      "= 12\n"               // 8
      "fpu =\n"              // 9
      "dos_version = 6\n");  // 10
  // ElementsAre fixes count and order, so the comment, the blank line and the good cpu line must
  // add nothing. "= 12" counts as an unknown empty name, not as a line without a value, while "fpu
  // =" has a known name and an empty value.
  EXPECT_THAT(
      f.problems,
      ElementsAre(
          "line 3: \"model_byte FC\" is not name = value", "line 4: unknown name \"colour\"",
          "line 5: bad value \"1FC\" for model_byte: it takes a hex byte (00 to FF)",
          "line 6: bad value \"ega-color\" for video: it takes vga, ega-colour, ega-mono, cga or "
          "mda",
          "line 8: unknown name \"\"",
          "line 9: bad value \"\" for fpu: it takes none, 8087, 80287 or 80387",
          "line 10: bad value \"6\" for dos_version: it takes MAJOR.MINOR (0 to 255 each)"));
  EXPECT_EQ(f.cpu, Processor::k80486);
  // A rejected value leaves its optional empty, so the merge later falls back to the host or the
  // default instead of half-read input.
  EXPECT_FALSE(f.model_byte.has_value());
  EXPECT_FALSE(f.video.has_value());
}

TEST(ParseMachineFile, EveryLineEndCountsOneLine) {
  // CR, CR LF and LF each end one line; CR CR is two.
  MachineFile f = ParseMachineFile("cpu = 8088\rx\r\ny\n\r\rz");
  EXPECT_THAT(f.problems,
              ElementsAre("line 2: \"x\" is not name = value", "line 3: \"y\" is not name = value",
                          "line 6: \"z\" is not name = value"));
  EXPECT_EQ(f.cpu, Processor::k8088);
}

// Bytes such as ESC and DEL come out as \xNN. The backslash is escaped as well, so an escape in
// the message cannot be confused with the same characters typed in the file. Long names are cut:
// of the 60 letters, 40 remain, followed by three dots.
TEST(ParseMachineFile, ProblemTextsShowNoControlBytes) {
  MachineFile f = ParseMachineFile("video = \x1b[2J\\\x7f\n" + std::string(60, 'n') + " = 1\n");
  EXPECT_THAT(f.problems,
              ElementsAre("line 1: bad value \"\\x1B[2J\\x5C\\x7F\" for video: it takes vga, "
                          "ega-colour, ega-mono, cga or mda",
                          "line 2: unknown name \"" + std::string(40, 'n') + "...\""));
}

// A repeated name is not a problem, even in another letter case: CPU = V20 replaces the 80286 set
// one line before.
TEST(ParseMachineFile, LaterLinesWinAndNamesAndKeywordsIgnoreCase) {
  MachineFile f = ParseMachineFile(
      "cpu = 80286\nCPU = V20\nVideo = MDA\nEMS = Error\nExtended_KB = NONE\nFPU = None\n");
  EXPECT_THAT(f.problems, IsEmpty());
  EXPECT_EQ(f.cpu, Processor::kV20);
  EXPECT_EQ(f.video, VideoAdapter::kMda);
  EXPECT_EQ(f.ems, (ExpandedMemory{ExpandedMemory::State::kError, 0, 0}));
  EXPECT_EQ(f.extended_kb, (ExtendedMemory{false, 0}));
  EXPECT_EQ(f.fpu, Coprocessor::kNone);
}

// The limit is on the value, not on the number of digits: 0000ffff fits, 10000 does not. A 0x
// prefix or an h suffix is accepted, but not both at once, and at least one digit must remain.
TEST(ParseMachineFile, HexForms) {
  struct Case {
    const char* value;
    std::optional<uint16_t> word;
  };
  const Case cases[] = {
      {"4261", 0x4261},  {"0x4261", 0x4261}, {"0X4261", 0x4261}, {"4261h", 0x4261},
      {"4261H", 0x4261}, {"fFfF", 0xFFFF},   {"0", 0},           {"0000ffff", 0xFFFF},
      {"10000", {}},     {"0x", {}},         {"h", {}},          {"0x4261h", {}},
      {"42G1", {}},      {"-1", {}},         {"42 61", {}},      {"", {}},
      {"0h", 0},         {"0x0", 0},
  };
  for (const Case& c : cases) {
    MachineFile f = ParseMachineFile(std::string("equipment_word = ") + c.value);
    EXPECT_EQ(f.equipment_word, c.word) << c.value;
    // The condition asks whether word holds a value, not whether it is nonzero, so the cases for 0
    // still expect no problem.
    EXPECT_EQ(f.problems.size(), c.word ? 0u : 1u) << c.value;
  }
  // The byte takes the same spellings as the word but stops at FF, so 0x100 is refused rather than
  // cut to 00.
  EXPECT_EQ(ParseMachineFile("model_byte = fch").model_byte, 0xFC);
  EXPECT_EQ(ParseMachineFile("model_byte = 0xFF").model_byte, 0xFF);
  EXPECT_FALSE(ParseMachineFile("model_byte = 0x100").model_byte.has_value());
}

// Values out of range are refused, not clamped or wrapped. The twenty-digit number exceeds even 64
// bits, so it catches an overflow while the digits are being gathered. Leading zeros do not mean
// octal, and signs, units and hex are refused.
TEST(ParseMachineFile, DecimalLimits) {
  struct Case {
    const char* line;
    bool good;
  };
  const Case cases[] = {
      {"conventional_kb = 65535", true},
      {"conventional_kb = 65536", false},
      {"conventional_kb = 00640", true},
      {"conventional_kb = 640k", false},
      {"conventional_kb = +640", false},
      {"conventional_kb = 0x280", false},
      {"extended_kb = 0", true},
      {"extended_kb = 65535", true},
      {"extended_kb = 65536", false},
      {"extended_kb = 99999999999999999999", false},
      {"ems = 65535/65535", true},
      {"ems = 65536/0", false},
      {"ems = 0/65536", false},
      {"ems = 2048 / 1024", true},
      {"ems = 2048", false},
      {"ems = /5", false},
      {"ems = 1/2/3", false},
      {"free_memory = 2147483647", true},
      {"free_memory = 2147483648", false},
      {"free_memory = 0", true},
      {"dos_version = 255.255", true},
      {"dos_version = 256.0", false},
      {"dos_version = 6.", false},
      {"dos_version = .22", false},
      {"dos_version = 6.22.1", false},
      {"dos_version = 6,22", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseMachineFile(c.line).problems.empty(), c.good) << c.line;
  }
  // The table only shows that a line was accepted; these check that the largest values also arrive
  // unchanged.
  EXPECT_EQ(ParseMachineFile("conventional_kb = 65535").conventional_kb, 65535);
  EXPECT_EQ(ParseMachineFile("ems = 65535/3").ems,
            (ExpandedMemory{ExpandedMemory::State::kPresent, 65535, 3}));
  EXPECT_EQ(ParseMachineFile("free_memory = 2147483647").free_memory, 2147483647u);
}

TEST(ParseMachineFile, DosVersionsAreTwoDecimalNumbers) {
  struct Case {
    const char* value;
    DosVersion want;
  };
  const Case cases[] = {{"6.22", {6, 22}}, {"3.30", {3, 30}}, {"4.1", {4, 1}},
                        {"0.0", {0, 0}},   {"20.0", {20, 0}}, {"5.00", {5, 0}}};
  for (const Case& c : cases) {
    EXPECT_EQ(ParseMachineFile(std::string("dos_version = ") + c.value).dos_version, c.want)
        << c.value;
  }
}

TEST(ParseMachineFile, BiosDateAreaIsEightCharactersOrNone) {
  EXPECT_EQ(ParseMachineFile("bios_date_area = 01/15/92").bios_date_area, Date("01/15/92"));
  EXPECT_EQ(ParseMachineFile("bios_date_area = 01 15 92").bios_date_area, Date("01 15 92"));
  // The optional must hold eight zero bytes here; an empty optional would not compare equal. That
  // difference lets none override a date found on the host.
  EXPECT_EQ(ParseMachineFile("bios_date_area = NONE").bios_date_area, BiosDateArea{});
  EXPECT_EQ(ParseMachineFile("bios_date_area = \"  1 5 92\"").bios_date_area, Date("  1 5 92"));
  // Seven, ten and zero characters, then seven between quotes: the quotes do not count towards the
  // eight.
  for (const char* bad : {"1/15/92", "01/15/1992", "", "\"01/15/9\""}) {
    MachineFile f = ParseMachineFile(std::string("bios_date_area = ") + bad);
    EXPECT_FALSE(f.bios_date_area.has_value()) << bad;
    EXPECT_EQ(f.problems.size(), 1u) << bad;
  }
}

// The first word adds up as 0041h for two floppies, 0020h for colour, 0200h for one serial port
// and 4000h for one parallel port. The last case caps at four floppies, seven serial and three
// parallel ports: 00C1h + 0020h + 0002h + 0E00h + C000h = CEE3h.
TEST(ComposeEquipmentWord, BitsOfTheParts) {
  // The word of a VGA PC with two floppies, one serial and one parallel port.
  EXPECT_EQ(ComposeEquipmentWord(2, VideoAdapter::kVga, Coprocessor::kNone, 1, 1), 0x4261);
  // With no floppy drive, bit 0 and bits 6-7 stay clear, leaving colour (20h) and the coprocessor
  // (02h).
  EXPECT_EQ(ComposeEquipmentWord(0, VideoAdapter::kVga, Coprocessor::k80387, 0, 0), 0x0022);
  EXPECT_EQ(ComposeEquipmentWord(1, VideoAdapter::kMda, Coprocessor::kNone, 0, 0), 0x0031);
  EXPECT_EQ(ComposeEquipmentWord(0, VideoAdapter::kEgaMono, Coprocessor::kNone, 0, 0), 0x0030);
  EXPECT_EQ(ComposeEquipmentWord(0, VideoAdapter::kCga, Coprocessor::kNone, 0, 0), 0x0020);
  // Counts beyond what the bits hold are cut to the most they hold.
  EXPECT_EQ(ComposeEquipmentWord(6, VideoAdapter::kEgaColour, Coprocessor::k8087, 9, 5), 0xCEE3);
}

TEST(MergeMachineProfile, NothingKnownIsTheErasPc) {
  MachineProfile p = MergeMachineProfile(MachineFile{}, HostFacts{});
  MachineProfile want;
  want.model_byte = 0xFC;
  want.bios_date_area = Date("11/15/85");
  // The word is composed from the default parts, VGA (20h) and an 80387 (02h), with no drives or
  // ports.
  want.equipment_word = 0x0022;
  want.conventional_kb = 640;
  want.extended_memory = {true, 0};
  want.expanded_memory = {};
  want.video = VideoAdapter::kVga;
  want.dos_version = {6, 22};
  want.cpu = Processor::k80486;
  want.fpu = Coprocessor::k80387;
  // With no host figure to lower it, free memory is all 640 KB of conventional memory.
  want.free_memory = 640 * 1024;
  EXPECT_EQ(p, want);
}

TEST(MergeMachineProfile, HostFactsFillWhatTheFileLeaves) {
  HostFacts host;
  host.memory_total_bytes = 8ull << 20;
  host.memory_available_bytes = 5ull << 20;
  host.cgroup_room_bytes = 3ull << 20;
  host.address_space_room_bytes = 400000;
  host.serial_ports = 2;
  host.parallel_ports = 1;
  host.floppy_drives = 2;
  host.bios_date = Date("03/14/23");

  MachineProfile p = MergeMachineProfile(MachineFile{}, host);
  // 8 MB is 8192 KB, and the first 1024 KB do not count as extended memory.
  EXPECT_EQ(p.extended_memory, (ExtendedMemory{true, 7168}));
  // The address space limit is the least of 5 MB, 3 MB, 400000 bytes and the 655360 of
  // conventional memory.
  EXPECT_EQ(p.free_memory, 400000u);
  // Two floppies (41h), VGA (20h), the default 80387 (02h), two serial ports (0400h) and one
  // parallel port (4000h).
  EXPECT_EQ(p.equipment_word, 0x4463);
  EXPECT_EQ(p.bios_date_area, Date("03/14/23"));

  // Memory above 1 MB, no more than 65535 KB.
  host.memory_total_bytes = 128ull << 30;
  EXPECT_EQ(MergeMachineProfile(MachineFile{}, host).extended_memory.kb, 65535);
  host.memory_total_bytes = 512ull << 10;
  // A host with less than 1 MB gives 0; an unsigned subtraction without a check would wrap to a
  // huge number.
  EXPECT_EQ(MergeMachineProfile(MachineFile{}, host).extended_memory.kb, 0);

  // Free memory: the least figure the host gives, never above the modelled
  // machine's conventional memory (MEM's total).
  host.cgroup_room_bytes = 300000;
  EXPECT_EQ(MergeMachineProfile(MachineFile{}, host).free_memory, 300000u);
  // Clears the earlier limits, so that only the conventional memory cap can lower the 64 GB set
  // next.
  host = HostFacts{};
  host.memory_available_bytes = 64ull << 30;
  EXPECT_EQ(MergeMachineProfile(MachineFile{}, host).free_memory, 640u * 1024);
  MachineFile small;
  small.conventional_kb = 256;
  // The cap follows the file's conventional_kb, so it is 262144 bytes here, not 655360.
  EXPECT_EQ(MergeMachineProfile(small, host).free_memory, 256u * 1024);
}

TEST(MergeMachineProfile, FileValuesWinOverTheHost) {
  HostFacts host;
  host.memory_total_bytes = 8ull << 20;
  host.memory_available_bytes = 5ull << 20;
  host.serial_ports = 2;
  host.bios_date = Date("03/14/23");
  MachineFile file = ParseMachineFile(
      "bios_date_area = none\nextended_kb = none\nfree_memory = 1000\nvideo = mda\n"
      "fpu = none\ncpu = v20\nems = 4096/12\nmodel_byte = FB\ndos_version = 20.0\n"
      "conventional_kb = 256\n");
  // Stops the test if a line was refused; otherwise the checks below would fail for a reason in
  // the parser, not in the merge.
  ASSERT_THAT(file.problems, IsEmpty());
  MachineProfile p = MergeMachineProfile(file, host);
  EXPECT_EQ(p.bios_date_area, BiosDateArea{});
  EXPECT_EQ(p.extended_memory, (ExtendedMemory{false, 0}));
  EXPECT_EQ(p.free_memory, 1000u);
  EXPECT_EQ(p.video, VideoAdapter::kMda);
  // The word is composed after merging: the file's mda gives 30h and its fpu = none keeps bit 1
  // clear, while the host still supplies 0400h for the serial ports.
  EXPECT_EQ(p.equipment_word, 0x0430);  // two serial ports, monochrome, no coprocessor
  EXPECT_EQ(p.cpu, Processor::kV20);
  EXPECT_EQ(p.expanded_memory, (ExpandedMemory{ExpandedMemory::State::kPresent, 4096, 12}));
  EXPECT_EQ(p.model_byte, 0xFB);
  EXPECT_EQ(p.dos_version, (DosVersion{20, 0}));
  EXPECT_EQ(p.conventional_kb, 256);

  // A given equipment word is taken as it stands.
  file.equipment_word = 0x0001;
  // The given word wins even where it contradicts the other values: no monochrome bits despite
  // mda, no serial ports despite two on the host.
  EXPECT_EQ(MergeMachineProfile(file, host).equipment_word, 0x0001);
}

TEST(LoadMachineProfile, ReadsTheFileThroughTheHostAndKeepsItsProblems) {
  FakeMachineHost host;
  host.files["/proc/meminfo"] = "MemTotal: 4096 kB\nMemAvailable: 512 kB\n";
  host.files["/etc/machine"] = "cpu = 80286\nbogus\n";

  LoadedMachine m = LoadMachineProfile(host, "/etc/machine");
  EXPECT_EQ(m.profile.cpu, Processor::k80286);
  // 4096 KB in all less the first 1024 KB; the 512 KB available also stays below the conventional
  // cap, so it becomes the free memory.
  EXPECT_EQ(m.profile.extended_memory.kb, 3072);
  EXPECT_EQ(m.profile.free_memory, 512u * 1024);
  EXPECT_THAT(m.problems, ElementsAre("line 2: \"bogus\" is not name = value"));

  m = LoadMachineProfile(host, "/etc/missing");
  // An unreadable file still yields a complete profile: the cpu is back at its default and the
  // failure appears only in problems.
  EXPECT_EQ(m.profile.cpu, Processor::k80486);
  EXPECT_THAT(m.problems,
              ElementsAre("KORVASH_MACHINE: open /etc/missing: No such file or directory"));

  // An empty name means no file was asked for, so unlike a missing file it reports nothing.
  m = LoadMachineProfile(host, "");
  EXPECT_THAT(m.problems, IsEmpty());
  EXPECT_EQ(m.profile.cpu, Processor::k80486);
}

}  // namespace
}  // namespace korvash
