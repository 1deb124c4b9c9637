/*
 * Runs each probe against modelled hardware and compares its answer with the value the model was
 * set up to give. The processor and coprocessor probes work on CpuModel and FpuModel alone. The
 * others need a Machine, whose constructor installs a BIOS from a MachineProfile into a fresh
 * VirtualPc, so a test fills the profile first and builds the Machine after it. Most tests walk a
 * table of cases and build a new profile and PC for each one, so nothing carries over from case to
 * case.
 */
#include "sysinfo/probes.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/pc/bios.h"
#include "platform/pc/machine_profile.h"
#include "platform/pc/vpc.h"

namespace korvash {
namespace {

// A virtual PC with the BIOS of `profile`.
struct Machine {
  // A fatal ASSERT cannot be used in a constructor, so a failed install is recorded here and the
  // test body still runs.
  explicit Machine(const MachineProfile& profile) {
    EXPECT_FALSE(InstallBios(pc, profile).is_error());
  }
  VirtualPc pc;
};

// Copies no more than the area holds; a shorter text leaves zero bytes behind it.
BiosDateArea Area(std::string_view text) {
  BiosDateArea area{};
  for (size_t i = 0; i < area.size() && i < text.size(); ++i)
    area[i] = static_cast<uint8_t>(text[i]);
  return area;
}

TEST(ProbeProcessor, RunsItsTestsOnEachFamilyAndPutsTheFlagsBack) {
  const Processor families[] = {Processor::kV20,   Processor::k8088,  Processor::k80186,
                                Processor::k80286, Processor::k80386, Processor::k80486};
  for (Processor family : families) {
    SCOPED_TRACE(static_cast<int>(family));
    CpuModel cpu(family);
    // 0x0ED5 sets bits 0, 2, 4, 6, 7, 9, 10 and 11 and leaves bit 8, the trap flag, clear.
    cpu.Popf(0x0ED5);  // the caller's flags: all but the trap flag set
    // The later comparison is with what this model reads back, not with 0x0ED5, so bits that a
    // family forces to a value of its own do not matter. All 32 bits are compared.
    const uint32_t before = cpu.Pushfd();
    EXPECT_EQ(ProbeProcessor(cpu), static_cast<int>(family));
    EXPECT_EQ(cpu.Pushfd(), before);
  }
}

TEST(ProbeCoprocessor, TellsEachFamilyApart) {
  const Coprocessor families[] = {Coprocessor::kNone, Coprocessor::k8087, Coprocessor::k80287,
                                  Coprocessor::k80387};
  for (Coprocessor family : families) {
    SCOPED_TRACE(static_cast<int>(family));
    FpuModel fpu(family);
    EXPECT_EQ(ProbeCoprocessor(fpu), static_cast<int>(family));
  }
}

TEST(Probes, MemoryPortsAndFloppiesFromInt11hAndInt12h) {
  struct Case {
    uint16_t equipment;
    uint16_t conventional_kb;
    MemoryAndPorts memory;
    int floppies;
  };
  // Expected values are KB, parallel ports, serial ports, then floppies. In 0x4261 bits 14-15 are
  // 01 (one parallel port), bits 9-11 are 001 (one serial port), bit 0 is set and bits 6-7 are 01,
  // which count one less than the drives, so two. In 0xCE00 the same port fields hold 3 and 7.
  const Case cases[] = {
      {0x4261, 640, {640, 1, 1}, 2},
      {0xCE00, 512, {512, 3, 7}, 0},      // bit 0 clear: no floppy drive
      {0x00C0, 256, {256, 0, 0}, 0},      // bits 6-7 = 11 but bit 0 clear
      {0x00C1, 65535, {65535, 0, 0}, 4},  // bit 0 set and bits 6-7 = 11
      {0x0001, 0, {0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.equipment);
    MachineProfile profile;
    profile.equipment_word = c.equipment;
    profile.conventional_kb = c.conventional_kb;
    Machine m(profile);
    EXPECT_EQ(ProbeMemoryAndPorts(m.pc), c.memory);
    EXPECT_EQ(ProbeFloppyDrives(m.pc), c.floppies);
  }
}

TEST(Probes, DosVersion) {
  struct Case {
    DosVersion dos;
    DosVersionNumbers probed;
  };
  // A major number of 0 is how DOS 1 answers, so it is expected as 1.0 whatever the minor number:
  // 0.55 gives 1.0 as well.
  const Case cases[] = {
      {{6, 22}, {6, 22}},   {{3, 30}, {3, 30}}, {{0, 0}, {1, 0}}, {{0, 55}, {1, 0}},
      {{10, 10}, {10, 10}}, {{20, 0}, {20, 0}}, {{4, 1}, {4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dos.major) + "." + std::to_string(c.dos.minor));
    MachineProfile profile;
    profile.dos_version = c.dos;
    Machine m(profile);
    EXPECT_EQ(ProbeDosVersion(m.pc), c.probed);
  }
}

TEST(Probes, DisplayAdapters) {
  struct Case {
    VideoAdapter video;
    int ega;
    int vga;
  };
  // A VGA also answers the EGA probe with 1, so a caller that wants to tell them apart has to ask
  // for the VGA first. CGA and MDA both give 0 and 0 and cannot be separated by these two probes.
  const Case cases[] = {
      {VideoAdapter::kVga, 1, -1}, {VideoAdapter::kEgaColour, 1, 0}, {VideoAdapter::kEgaMono, 2, 0},
      {VideoAdapter::kCga, 0, 0},  {VideoAdapter::kMda, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.video));
    MachineProfile profile;
    profile.video = c.video;
    Machine m(profile);
    EXPECT_EQ(ProbeEga(m.pc), c.ega);
    EXPECT_EQ(ProbeVga(m.pc), c.vga);
  }
}

TEST(Probes, ExtendedMemory) {
  struct Case {
    ExtendedMemory extended;
    uint16_t kb;
  };
  // A present function that reports 0 KB and a missing function must both come out as 0.
  const Case cases[] = {
      {{true, 3072}, 3072},
      {{true, 65535}, 65535},
      {{true, 0}, 0},
      {{false, 0}, 0},  // the BIOS lacks the function: its error code is no size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kb);
    MachineProfile profile;
    profile.extended_memory = c.extended;
    Machine m(profile);
    EXPECT_EQ(ProbeExtendedMemory(m.pc), c.kb);
  }
  // What the BIOS without the function answers.
  MachineProfile xt;
  xt.extended_memory = {false, 0};
  Machine m(xt);
  Registers r;
  r.ax = 0x8800;
  // The answer must be judged by the carry flag: AH = 86h taken as part of a size would read as
  // 34,304 KB or more.
  m.pc.Int(0x15, r);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ah(), 0x86);
}

TEST(Probes, TheMultitaskerYieldIsHarmless) {
  Machine m(MachineProfile{});
  Registers r;
  r.ax = 0x1000;
  r.bx = 0x1234;
  // Copied after AX and BX are set, so that a difference can only come from the interrupt.
  Registers before = r;
  m.pc.Int(0x15, r);
  EXPECT_EQ(r, before);
}

TEST(Probes, ExpandedMemory) {
  using State = ExpandedMemory::State;
  struct Case {
    ExpandedMemory ems;
    ExpandedPages pages;
  };
  // With kError the manager is there but its page counts must not be used, so 2048 and 100 are
  // expected as 0 and 0.
  const Case cases[] = {
      {{State::kNone, 0, 0}, {0, 0}},
      {{State::kError, 2048, 100}, {0, 0}},
      {{State::kPresent, 2048, 100}, {2048, 100}},
      {{State::kPresent, 65535, 65535}, {65535, 65535}},
      {{State::kPresent, 0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.ems.state));
    MachineProfile profile;
    profile.expanded_memory = c.ems;
    Machine m(profile);
    EXPECT_EQ(ProbeExpandedMemory(m.pc), c.pages);
    // The device name stands at offset 0Ah of the segment that the INT 67h vector points to. The
    // failing manager has it too; only a machine without a manager lacks it.
    bool named = m.pc.memory().ReadBytes({m.pc.GetVector(0x67).segment, 0x000A}, 8) ==
                 std::vector<uint8_t>{'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
    EXPECT_EQ(named, c.ems.state != State::kNone);
  }
}

TEST(Probes, WithoutTheDeviceNameInt67hIsNeverRaised) {
  MachineProfile profile;  // no EMS
  Machine m(profile);
  // A handler that would answer, at a segment without the name.
  int calls = 0;
  // The handler counts its calls and sets only AH and DX. DX is the total page count, which is why
  // 64 turns up as the total below while the free count stays 0.
  ASSERT_FALSE(m.pc.InstallService(0x67,
                                   [&](Registers& r) {
                                     ++calls;
                                     r.set_ah(0);
                                     r.dx = 64;
                                   })
                   .is_error());
  EXPECT_EQ(ProbeExpandedMemory(m.pc), (ExpandedPages{0, 0}));
  EXPECT_EQ(calls, 0);
  // A name that is nearly right is no name.
  m.pc.memory().PlaceDeviceName(m.pc.GetVector(0x67).segment, "EMMXXXX1");
  EXPECT_EQ(ProbeExpandedMemory(m.pc), (ExpandedPages{0, 0}));
  EXPECT_EQ(calls, 0);
  // The handler is the same as before and only the last character of the name changes, so the
  // count going from 0 to 1 shows that the name alone decides. One call yields both page counts.
  m.pc.memory().PlaceDeviceName(m.pc.GetVector(0x67).segment, "EMMXXXX0");
  EXPECT_EQ(ProbeExpandedMemory(m.pc), (ExpandedPages{64, 0}));
  EXPECT_EQ(calls, 1);
}

TEST(Probes, ModelByteAndBiosDateFromTheRom) {
  struct Case {
    std::string_view area;
    std::string shown;
  };
  // The third character must be a slash or a hyphen: "19920115" has a 9 there and is refused. The
  // last case gives its length of 8 because a zero byte in the middle would otherwise end the
  // text.
  const Case cases[] = {
      {"01/15/92", "01/15/92"},
      {"12-01-89", "12-01-89"},
      {"xx/yyyyy", "xx/yyyyy"},  // only the third character is tested
      {"        ", "No Date "},
      {"", "No Date "},  // eight zero bytes (`none`)
      {"19920115", "No Date "},
      {std::string_view("\x01\x02\xFF\x00\x80\x10\x11\x12", 8), "No Date "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    MachineProfile profile;
    profile.bios_date_area = Area(c.area);
    profile.model_byte = 0xFB;
    Machine m(profile);
    EXPECT_EQ(ProbeModelByte(m.pc), 0xFB);
    // The probe writes into the caller's string in place, so the string needs its eight characters
    // beforehand.
    std::string text(8, ' ');
    ProbeBiosDate(m.pc, text);
    EXPECT_EQ(text, c.shown);
  }

  MachineProfile profile;
  profile.bios_date_area = Area("01/15/92");
  Machine m(profile);
  // Seven characters are too few for a date, and the string is left as it was.
  std::string seven = "1234567";
  ProbeBiosDate(m.pc, seven);
  EXPECT_EQ(seven, "1234567");
  // Only the first eight characters are replaced; "ij" stays.
  std::string longer = "abcdefghij";
  ProbeBiosDate(m.pc, longer);
  EXPECT_EQ(longer, "01/15/92ij");
  // The ROM cannot be overwritten by a program.
  m.pc.memory().WriteByte(kModelByteAddress, 0x00);
  // FCh is the profile's default model byte, as this test sets none; 00h here would mean that the
  // write got through.
  EXPECT_EQ(ProbeModelByte(m.pc), 0xFC);
}

}  // namespace
}  // namespace korvash
