/*
 * Checks the MEM and SYSINFO reports line by line as a remote caller receives them, together with
 * the command lookup and the profile loading around them. A test edits the profile in `f.machine`;
 * Memory() or System() then installs a BIOS for it on a new virtual PC, runs the report on the
 * session and returns the bytes sent, split into lines with readable colour codes. A change to the
 * profile therefore counts only when it is made before the helper is called. The table-driven
 * report tests put the default AT back before each case, and the last test calls the text
 * functions without a session.
 */
#include "sysinfo/reports.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_session.h"
#include "fakes/machine_host_fake.h"
#include "platform/pc/bios.h"
#include "platform/pc/machine_profile.h"
#include "platform/pc/vpc.h"
#include "shell/command_loop.h"

namespace korvash {
namespace {

using testing::FakeSession;

// Copies at most as many characters as the area holds; a longer text is cut and a shorter one
// leaves zero bytes behind it.
BiosDateArea Area(std::string_view text) {
  BiosDateArea area{};
  for (size_t i = 0; i < area.size() && i < text.size(); ++i)
    area[i] = static_cast<uint8_t>(text[i]);
  return area;
}

// A 486 AT with VGA, two floppy drives, one parallel and one serial port.
MachineProfile AtMachine() {
  MachineProfile p;
  p.model_byte = 0xFC;
  p.bios_date_area = Area("01/15/92");
  // 0x4261 is 0100 0010 0110 0001 in binary. Bit 0 is set and bits 6-7 are 01, giving two floppy
  // drives; bits 4-5 are 10, a colour start mode; bits 9-11 are 001, one serial port; bits 14-15
  // are 01, one parallel port.
  p.equipment_word = 0x4261;
  p.conventional_kb = 640;
  p.extended_memory = {true, 3072};
  p.expanded_memory = {};
  p.video = VideoAdapter::kVga;
  p.dos_version = {6, 22};
  p.cpu = Processor::k80486;
  p.fpu = Coprocessor::k80387;
  p.free_memory = 600000;  // 585.9 KB
  return p;
}

// A remote caller whose terminal takes the host's raw colour codes, so that
// what the caller receives shows every colour code of the report.
class ReportTest : public ::testing::Test {
 protected:
  ReportTest() {
    f.MakeRemote();
    f.s.GraphicsMode = 3;
    // The reports are compared as whole line lists, so no page pause may add its prompt to what
    // the caller receives.
    f.s.PageLength = 0;
    f.s.HostConfig = HostConfig::New();
    f.s.HostConfig.SetIdleLimit(300);
    // Minutes since midnight: 595 is 09:55, five minutes before the fake clock's 10:00, which
    // leaves the session well inside its 60 minutes.
    f.s.NodeLogon = 10 * 60 - 5;
    f.s.TimeAllowed = 60;
    f.s.UserRecord = UserRecord::New();
    f.s.UserRecord.SetRuleColour(7);
    f.s.ShellVersion = "2.13";
    f.machine = AtMachine();
  }

  // Builds the session's machine from f.machine.
  void Boot() {
    // Each call builds a new PC, so a test can change `f.machine` and report again. The fixture
    // owns the PC and the session's services only get its address, which is why that address is
    // set again after every rebuild.
    pc = std::make_unique<VirtualPc>();
    // A fatal assertion leaves only Boot(), not its caller: Memory() and System() still go on to
    // run their report after a failure here.
    ASSERT_FALSE(InstallBios(*pc, f.machine).is_error());
    f.services.pc = pc.get();
  }

  // What the caller received, line by line, with each raw colour code
  // written back as ^C and its code character.
  std::vector<std::string> CallerLines() {
    std::string sent = f.port->TakeSent();
    std::string text;
    for (size_t i = 0; i < sent.size(); ++i) {
      // Colour codes are decoded before the text is split into lines, so a code byte with the
      // value 13 or 10 cannot be taken for part of a line end. A 03h as the very last byte has no
      // code after it and is kept as it is.
      if (sent[i] == '\x03' && i + 1 < sent.size()) {
        int code = static_cast<uint8_t>(sent[++i]);
        text += "^C";
        // One character per code: 7 becomes '7', 10 becomes 'A' and 15 becomes 'F'.
        text += static_cast<char>(code <= 9 ? '0' + code : 'A' + code - 10);
      } else {
        text += sent[i];
      }
    }
    std::vector<std::string> lines;
    size_t start = 0;
    size_t end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    // Text after the last line end counts as a line, but a final line end adds no empty entry. An
    // empty string at the end of an expected list therefore stands for an empty line that was
    // really sent.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
  }

  std::vector<std::string> Memory() {
    Boot();
    MemoryReport(f.s);
    return CallerLines();
  }

  // The system report after the opening banner (the clear and the box).
  std::vector<std::string> System() {
    Boot();
    SystemReport(f.s);
    std::vector<std::string> lines = CallerLines();
    EXPECT_GE(lines.size(), 5u);
    // The expectation above does not stop the function, so a short report is returned here before
    // `begin() + 4` could run past its end.
    if (lines.size() < 5) return lines;
    // This holds for every caller of System(), including the tests that set GraphicsMode to 0: the
    // system report clears the screen on a plain terminal too.
    EXPECT_NE(lines[0].find("\x1b[2J"), std::string::npos) << "the screen is cleared first";
    EXPECT_NE(lines[1].find("Korvash Version 2.13"), std::string::npos) << "the product box";
    return std::vector<std::string>(lines.begin() + 4, lines.end());
  }

  FakeSession f;
  std::unique_ptr<VirtualPc> pc;
};

const std::string kColumns = "^C9                                Total               Free";
const std::string kRule60 = "^C7" + std::string(60, '\xC4');

TEST_F(ReportTest, MemoryReportOfAnAtWithExtendedAndExpandedMemory) {
  // The two counts are total and free pages of 16 KB: 2048 pages show as 32768 Kbytes and 100
  // pages as 1600.
  f.machine.expanded_memory = {ExpandedMemory::State::kPresent, 2048, 100};
  EXPECT_EQ(Memory(),
            (std::vector<std::string>{
                "",
                kColumns,
                kRule60,
                "^C9  Conventional Memory Total :^C1  640^C9 Kbytes       ^C1 586^C9 Kbytes",
                "  ^C9Extended memory (BIOS)     :^C1 3072^C9 Kbytes",
                "^C9  Expanded Memory Total     :^C1 32768^C9 Kbytes      ^C1 1600^C9 Kbytes",
            }));
}

TEST_F(ReportTest, MemoryReportLinesByMachine) {
  using State = ExpandedMemory::State;
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each one changes
    // only the fields its case is about.
    void (*set)(MachineProfile&);
    std::vector<std::string> after_rule;
  };
  const Case cases[] = {
      {"no expanded memory manager, and an XT has no extended-memory service",
       [](MachineProfile& p) {
         p.model_byte = 0xFE;
         p.extended_memory = {false, 0};
         p.conventional_kb = 256;
         p.free_memory = 1535;  // 1.499 KB
       },
       {"^C9  Conventional Memory Total :^C1  256^C9 Kbytes       ^C1 1^C9 Kbytes"}},
      {"a manager that fails function 42h shows no line",
       [](MachineProfile& p) {
         // The page counts are deliberately not zero: the error state alone must suppress the
         // line. The next field covers the other omission, an extended-memory service that answers
         // with a count of 0.
         p.expanded_memory = {State::kError, 2048, 2048};
         p.extended_memory = {true, 0};
         p.free_memory = 1536;  // 1.5 KB rounds up
       },
       {"^C9  Conventional Memory Total :^C1  640^C9 Kbytes       ^C1 2^C9 Kbytes"}},
      {"4,096 pages; the largest counts the BIOS can give",
       [](MachineProfile& p) {
         p.model_byte = 0xF8;
         p.conventional_kb = 65535;
         p.extended_memory = {true, 65535};
         // 4096 pages of 16 KB are 65536 KB, one more than 16 bits hold, so the product must be
         // computed in a wider type than the conventional and extended counts.
         p.expanded_memory = {State::kPresent, 4096, 0};
         p.free_memory = kMaxFreeMemory;
       },
       {"^C9  Conventional Memory Total :^C1  65535^C9 Kbytes       ^C1 2097152^C9 Kbytes",
        "  ^C9Extended memory (BIOS)     :^C1 65535^C9 Kbytes",
        "^C9  Expanded Memory Total     :^C1 65536^C9 Kbytes      ^C1 0^C9 Kbytes"}},
      {"extended memory is asked for on AT-class machines only",
       [](MachineProfile& p) {
         // The default profile's 3072 KB of extended memory stay in place, so only the model byte
         // can be what keeps the line out.
         p.model_byte = 0xFB;
         p.free_memory = 0;
       },
       {"^C9  Conventional Memory Total :^C1  640^C9 Kbytes       ^C1 0^C9 Kbytes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting again from the default AT keeps one case's changes from leaking into the next.
    f.machine = AtMachine();
    c.set(f.machine);
    std::vector<std::string> expected{"", kColumns, kRule60};
    expected.insert(expected.end(), c.after_rule.begin(), c.after_rule.end());
    EXPECT_EQ(Memory(), expected);
  }
}

TEST_F(ReportTest, SystemReportOfAnAt) {
  EXPECT_EQ(System(),
            (std::vector<std::string>{
                "  ^C9Computer type    :^C1 Generic AT Class",
                "  ^C9Processor        :^C1 80486^C9                DOS Version  :^C1 6.22",
                "  ^C9Math Coprocessor :^C1 Yes^C9                  ROM BIOS Date:^C1 01/15/92",
                "",
                "^C9  Display       :^C1 VGA Graphics",
                "^C9  Floppy drives :^C1 2",
                "^C9  Parallel ports:^C1 1",
                "^C9  Serial ports  :^C1 1",
                "",
            }));
}

TEST_F(ReportTest, SystemReportLinesByMachine) {
  struct Case {
    const char* what;
    void (*set)(MachineProfile&);
    // Counted from 0: 0 is the computer type, 1 the processor and DOS version, 2 the coprocessor
    // and BIOS date, 4 the display, 5 to 7 the floppy, parallel and serial counts; 3 and 8 are
    // empty.
    size_t line;  // after the banner
    std::string text;
  };
  // The drive and port cases near the end each isolate bit fields of the equipment word. 0x00C0
  // and 0x00C1 both have 11 in bits 6-7, yet the first gives no drives because bit 0 is clear, and
  // the second gives 3 + 1 = 4. 0xCE00 has 11 in bits 14-15 for three parallel ports and 111 in
  // bits 9-11 for seven serial ports.
  const Case cases[] = {
      {"model FBh", [](MachineProfile& p) { p.model_byte = 0xFB; }, 0,
       "  ^C9Computer type    :^C1 PC/XT"},
      {"model 00h", [](MachineProfile& p) { p.model_byte = 0x00; }, 0,
       "  ^C9Computer type    :^C1 Unknown Type"},
      {"model F8h", [](MachineProfile& p) { p.model_byte = 0xF8; }, 0,
       "  ^C9Computer type    :^C1 PS/2 Model 70 or 80"},
      {"a V20 with DOS 1",
       [](MachineProfile& p) {
         p.cpu = Processor::kV20;
         // DOS 1 has no version call and leaves a major number of 0, which the report shows as
         // 1.00.
         p.dos_version = {0, 0};
       },
       1, "  ^C9Processor        :^C1 NEC V20^C9                DOS Version  :^C1 1.00"},
      {"an 8088 with DOS 3.30",
       [](MachineProfile& p) {
         p.cpu = Processor::k8088;
         p.dos_version = {3, 30};
       },
       1, "  ^C9Processor        :^C1 8088^C9                DOS Version  :^C1 3.30"},
      {"an 80186 with DOS 4.01",
       [](MachineProfile& p) {
         p.cpu = Processor::k80186;
         p.dos_version = {4, 1};
       },
       1, "  ^C9Processor        :^C1 80186^C9                DOS Version  :^C1 4.01"},
      {"an 80286 with DOS 5.00",
       [](MachineProfile& p) {
         p.cpu = Processor::k80286;
         p.dos_version = {5, 0};
       },
       1, "  ^C9Processor        :^C1 80286^C9                DOS Version  :^C1 5.00"},
      {"an 80386 in an OS/2 2.0 DOS session",
       [](MachineProfile& p) {
         p.cpu = Processor::k80386;
         // Major numbers 10 and 20 are those of OS/2 DOS sessions; the report keeps the number as
         // given and adds the compatibility box text after it.
         p.dos_version = {20, 0};
       },
       1,
       "  ^C9Processor        :^C1 80386^C9                DOS Version  :^C1 20.00   OS/2 "
       "Compatibility Box"},
      {"OS/2 1.x",
       [](MachineProfile& p) {
         p.dos_version = {10, 10};
       },
       1,
       "  ^C9Processor        :^C1 80486^C9                DOS Version  :^C1 10.10   OS/2 "
       "Compatibility Box"},
      {"a 486 without coprocessor, no BIOS date",
       [](MachineProfile& p) {
         // The expected texts are padded: "No " is as wide as "Yes", so the second column stays
         // put, and "No Date " fills the eight places of a date.
         p.fpu = Coprocessor::kNone;
         p.bios_date_area = Area("");
       },
       2, "  ^C9Math Coprocessor :^C1 No ^C9                  ROM BIOS Date:^C1 No Date "},
      {"an 8087", [](MachineProfile& p) { p.fpu = Coprocessor::k8087; }, 2,
       "  ^C9Math Coprocessor :^C1 Yes^C9                  ROM BIOS Date:^C1 01/15/92"},
      {"an 80287, a date with hyphens",
       [](MachineProfile& p) {
         p.fpu = Coprocessor::k80287;
         p.bios_date_area = Area("12-01-89");
       },
       2, "  ^C9Math Coprocessor :^C1 Yes^C9                  ROM BIOS Date:^C1 12-01-89"},
      {"EGA colour", [](MachineProfile& p) { p.video = VideoAdapter::kEgaColour; }, 4,
       "^C9  Display       :^C1 EGA Graphics"},
      {"EGA mono", [](MachineProfile& p) { p.video = VideoAdapter::kEgaMono; }, 4,
       "^C9  Display       :^C1 EGA Graphics"},
      {"CGA: initial video mode 10",
       [](MachineProfile& p) {
         p.video = VideoAdapter::kCga;
         p.equipment_word = 0x4261;
       },
       4, "^C9  Display       :^C1 CGA Graphics"},
      {"MDA: initial video mode 11",
       [](MachineProfile& p) {
         p.video = VideoAdapter::kMda;
         // Differs from the default 0x4261 only in bit 4, which turns bits 4-5 from 10 into 11.
         p.equipment_word = 0x4271;
       },
       4, "^C9  Display       :^C1 MDA Graphics"},
      {"CGA and MDA are told apart by the equipment word",
       [](MachineProfile& p) {
         // The adapter says CGA while bits 4-5 of 0x0030 are 11. The line must follow the
         // equipment word, as no VGA or EGA BIOS answers on either adapter.
         p.video = VideoAdapter::kCga;
         p.equipment_word = 0x0030;
       },
       4, "^C9  Display       :^C1 MDA Graphics"},
      {"bit 0 clear: no floppy drive", [](MachineProfile& p) { p.equipment_word = 0x00C0; }, 5,
       "^C9  Floppy drives :^C1 0"},
      {"bit 0 set, bits 6-7 = 11: four", [](MachineProfile& p) { p.equipment_word = 0x00C1; }, 5,
       "^C9  Floppy drives :^C1 4"},
      {"three parallel ports", [](MachineProfile& p) { p.equipment_word = 0xCE00; }, 6,
       "^C9  Parallel ports:^C1 3"},
      {"seven serial ports", [](MachineProfile& p) { p.equipment_word = 0xCE00; }, 7,
       "^C9  Serial ports  :^C1 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.machine = AtMachine();
    c.set(f.machine);
    std::vector<std::string> lines = System();
    // No case adds or drops a line, so the indexes in the table hold for all of them. The check
    // also guards the indexing below it.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[c.line], c.text);
  }
}

TEST_F(ReportTest, APlainTerminalGetsTheSameTextWithoutColours) {
  f.s.GraphicsMode = 0;
  // The 60-character rule is not sent in this mode, but its line remains as an empty one, so the
  // memory lines keep the same indexes as on a colour terminal.
  EXPECT_EQ(Memory(), (std::vector<std::string>{
                          "",
                          "                                Total               Free",
                          "",
                          "  Conventional Memory Total :  640 Kbytes        586 Kbytes",
                          "  Extended memory (BIOS)     : 3072 Kbytes",
                      }));
  std::vector<std::string> system = System();
  ASSERT_EQ(system.size(), 9u);
  EXPECT_EQ(system[1], "  Processor        : 80486                DOS Version  : 6.22");
  // The local screen shows what the caller sees.
  EXPECT_NE(
      f.TakeScreen().find("  Math Coprocessor : Yes                  ROM BIOS Date: 01/15/92"),
      std::string::npos);
}

TEST_F(ReportTest, TheCommandRows) {
  CommandLoopState loop;
  // The commands below run the reports directly, not through Memory() or System(), so the PC has
  // to be set up here first.
  Boot();
  struct Case {
    std::string_view name;
    std::vector<std::string> accepted;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {"SYSINFO", {"SYSINFO"}, {"SYSINFOS", "SYS", " SYSINFO", "sysinfo"}},
      {"WHO", {"WHO"}, {"WHOM", " WHO", "WH"}},
      {"MEM", {"MEM", "MEMORY"}, {"MEMO", "ME", "MEMORY2", " MEM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& line : c.accepted) EXPECT_EQ(FindCommand(line).name, c.name) << line;
    // An unknown line still yields a row whose name can be read; it must only be a different one.
    // The refused texts show that the match is exact: case, a leading blank, a shortened word and
    // an extra character each break it.
    for (const std::string& line : c.refused) EXPECT_NE(FindCommand(line).name, c.name) << line;
  }

  // MEM: the report, then an empty line; back to the prompt.
  EXPECT_EQ(FindCommand("MEM").run(f.s, loop, "MEM"), Next::kPrompt);
  std::vector<std::string> mem = CallerLines();
  // Memory() returns five lines for this machine; the sixth is the empty line the command adds
  // after the report.
  ASSERT_EQ(mem.size(), 6u);
  EXPECT_EQ(mem[4], "  ^C9Extended memory (BIOS)     :^C1 3072^C9 Kbytes");
  EXPECT_EQ(mem[5], "");

  // SYSINFO: the report ends with its own empty line and nothing more.
  EXPECT_EQ(FindCommand("SYSINFO").run(f.s, loop, "SYSINFO"), Next::kPrompt);
  std::vector<std::string> system = CallerLines();
  // The output is read without System(), so the four banner lines are still there: 4 + 9 = 13, and
  // each index is four higher than in the table above.
  ASSERT_EQ(system.size(), 13u);
  EXPECT_EQ(system[12], "");
  EXPECT_EQ(system[11], "^C9  Serial ports  :^C1 1");

  // WHO: the listing (here of a host without a node file), then an empty
  // line.
  f.s.ControlDir = "C:\\NOWHERE\\";
  EXPECT_EQ(FindCommand("WHO").run(f.s, loop, "WHO"), Next::kPrompt);
  std::vector<std::string> who = CallerLines();
  // The empty line that carries the screen clear, the header, two rules with no nodes between
  // them, and the command's own empty line.
  ASSERT_EQ(who.size(), 5u);
  EXPECT_EQ(who[1].substr(0, 9), "^C1    # ");
  EXPECT_EQ(who[4], "");
}

// The profile of this very machine, as the program builds it.
TEST_F(ReportTest, ThisMachinesProfileIsQuickAndGivesASaneReport) {
  std::unique_ptr<MachineHost> host = MakePosixMachineHost();
  auto fastest = std::chrono::steady_clock::duration::max();
  LoadedMachine loaded;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    loaded = LoadMachineProfile(*host, "");
    // Taking the quickest of five runs keeps a single delay on a busy machine from breaking the
    // time limit below.
    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
  }
  EXPECT_LT(fastest, std::chrono::milliseconds(10));
  EXPECT_TRUE(loaded.problems.empty());

  f.machine = loaded.profile;
  f.s.GraphicsMode = 0;
  std::vector<std::string> mem = Memory();
  // Only a minimum is checked, because the lines after the conventional-memory one depend on the
  // profile that was loaded.
  ASSERT_GE(mem.size(), 4u);
  EXPECT_EQ(mem[3].substr(0, 39), "  Conventional Memory Total :  640 Kbyt");
  // The free figure is a whole, positive number of KB.
  size_t free_at = mem[3].find("Kbytes        ") + 14;
  // The offset 14 skips "Kbytes" and the eight blanks after it; stol then reads the digits and
  // stops at the blank before the next "Kbytes".
  long free_kb = std::stol(mem[3].substr(free_at));
  EXPECT_GT(free_kb, 0);
  EXPECT_LE(free_kb, 2097152);

  std::vector<std::string> system = System();
  ASSERT_EQ(system.size(), 9u);
  EXPECT_EQ(system[0], "  Computer type    : Generic AT Class");
  EXPECT_EQ(system[1], "  Processor        : 80486                DOS Version  : 6.22");
  // The comparison stops after the coprocessor's answer, so the BIOS date that follows is left
  // open.
  EXPECT_EQ(system[2].substr(0, 25), "  Math Coprocessor : Yes ");
  EXPECT_EQ(system[4], "  Display       : VGA Graphics");
}

// A machine file with mistakes: the good lines count, the bad ones are
// reported once each by line and leave the host's or the era's values.
TEST_F(ReportTest, AMachineFileWithBadLinesKeepsTheGoodOnes) {
  FakeMachineHost host;
  host.files["/etc/machine"] =
      "cpu = 80286\n"
      "fpu = 80486\n"       // no such coprocessor
      "colour = blue\n"     // no such name
      "model_byte = 1FF\n"  // too big
      "dos_version = 3.30\n"
      "ems = 16/8\n";
  LoadedMachine loaded = LoadMachineProfile(host, "/etc/machine");
  ASSERT_EQ(loaded.problems.size(), 3u);
  EXPECT_EQ(loaded.problems[0].substr(0, 8), "line 2: ");
  EXPECT_EQ(loaded.problems[1].substr(0, 8), "line 3: ");
  EXPECT_EQ(loaded.problems[2].substr(0, 8), "line 4: ");

  f.machine = loaded.profile;
  f.s.GraphicsMode = 0;
  std::vector<std::string> system = System();
  ASSERT_EQ(system.size(), 9u);
  // The rejected 1FF leaves an AT model byte in place, and the rejected coprocessor still leaves
  // one present two lines down.
  EXPECT_EQ(system[0], "  Computer type    : Generic AT Class");
  EXPECT_EQ(system[1], "  Processor        : 80286                DOS Version  : 3.30");
  EXPECT_EQ(system[2].substr(0, 25), "  Math Coprocessor : Yes ");
  std::vector<std::string> mem = Memory();
  ASSERT_EQ(mem.size(), 5u);
  // "16/8" means 16 pages in all and 8 free: 16 × 16 = 256 KB and 8 × 16 = 128 KB. Being the fifth
  // line, it also shows that no extended-memory line came before it.
  EXPECT_EQ(mem[4], "  Expanded Memory Total     : 256 Kbytes       128 Kbytes");
}

TEST(ReportTexts, TablesOfNames) {
  const std::pair<uint8_t, const char*> machines[] = {
      {0xFF, "PC/XT"},
      {0xFE, "PC/XT"},
      {0xFB, "PC/XT"},
      {0xFD, "PCjr"},
      {0xFC, "Generic AT Class"},
      {0xFA, "PS/2 Model 30"},
      {0xF9, "PC Convertible"},
      {0xF8, "PS/2 Model 70 or 80"},
      {0x2D, "Compaq Portable"},
      {0x9A, "Compaq Portable"},
      {0x00, "Unknown Type"},
      {0xF7, "Unknown Type"},
  };
  // The conversion to int makes a failure print the model byte as a number instead of a character.
  for (const auto& [model, name] : machines) EXPECT_EQ(MachineName(model), name) << int{model};
  const char* const processors[] = {"80?86", "NEC V20", "8088",  "80186",
                                    "80286", "80386",   "80486", "80?86"};
  for (int result = -1; result <= 6; ++result) {
    // Results start at -1, so the name sits at result + 1: 0 is the NEC V20 and 5 the 80486. The
    // two ends, -1 and 6, lie outside the known results and get the fallback name.
    EXPECT_EQ(ProcessorName(result), processors[result + 1]) << result;
  }
  EXPECT_EQ(DosVersionText(6, 22), "6.22");
  EXPECT_EQ(DosVersionText(9, 99), "9.99");
  // The minor number keeps exactly two digits, so 100 shows as 00.
  EXPECT_EQ(DosVersionText(7, 100), "7.00");
  // Rounding turns at half a KB: 511 bytes give 0 and 512 give 1.
  EXPECT_EQ(FreeMemoryKb(511), 0);
  EXPECT_EQ(FreeMemoryKb(512), 1);
  EXPECT_EQ(FreeMemoryKb(kMaxFreeMemory), 2097152);
  // Without a limit this would round to 4194304 KB; the result stays at the figure for
  // kMaxFreeMemory.
  EXPECT_EQ(FreeMemoryKb(0xFFFFFFFFu), 2097152);
}

}  // namespace
}  // namespace korvash
