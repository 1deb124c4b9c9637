// The machine profile: what the hardware probes find on the virtual PC.
//
// Three steps, each testable on its own:
//   ParseMachineFile   the KORVASH_MACHINE text -> the values it fixes and
//                      the lines it could not read (pure);
//   ReadHostFacts      what the host tells through /proc and /sys, read
//                      through a MachineHost, never by opening a device;
//   MergeMachineProfile file values over host facts over the era's PC
//                      (pure).
// LoadMachineProfile does all three for the program.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace korvash {

enum class VideoAdapter : uint8_t { kVga, kEgaColour, kEgaMono, kCga, kMda };

// Numbered as the processor test reports them.
enum class Processor : uint8_t {
  kV20 = 0,
  k8088 = 1,
  k80186 = 2,
  k80286 = 3,
  k80386 = 4,
  k80486 = 5
};

// Numbered as the coprocessor test reports them.
enum class Coprocessor : uint8_t { kNone = 0, k8087 = 1, k80287 = 2, k80387 = 3 };

// INT 15h function 88h.
struct ExtendedMemory {
  bool service_present = true;  // false: the BIOS lacks the function (`none`)
  uint16_t kb = 0;
  bool operator==(const ExtendedMemory&) const = default;
};

// The expanded memory manager: absent (no device name), present but failing
// INT 67h function 42h (`error`), or answering with its page counts.
struct ExpandedMemory {
  enum class State : uint8_t { kNone, kError, kPresent };
  State state = State::kNone;
  uint16_t total_pages = 0;
  uint16_t free_pages = 0;
  bool operator==(const ExpandedMemory&) const = default;
};

// INT 21h function 30h: AL = major, AH = minor.
struct DosVersion {
  uint8_t major = 6;
  uint8_t minor = 22;
  bool operator==(const DosVersion&) const = default;
};

using BiosDateArea = std::array<uint8_t, 8>;  // the bytes at F000:FFF5

inline constexpr uint32_t kMaxFreeMemory = 2147483647;

// Free bytes as whole kilobytes, rounded half up (at most kMaxFreeMemory).
inline int32_t FreeMemoryKb(uint32_t free_bytes) {
  const uint32_t bytes = free_bytes < kMaxFreeMemory ? free_bytes : kMaxFreeMemory;
  return static_cast<int32_t>((bytes + 512u) / 1024u);
}

// The values a KORVASH_MACHINE file fixes; a name not given stays empty.
// A name given twice: the later line wins.
struct MachineFile {
  std::optional<uint8_t> model_byte;
  std::optional<BiosDateArea> bios_date_area;
  std::optional<uint16_t> equipment_word;
  std::optional<uint16_t> conventional_kb;
  std::optional<ExtendedMemory> extended_kb;
  std::optional<ExpandedMemory> ems;
  std::optional<VideoAdapter> video;
  std::optional<DosVersion> dos_version;
  std::optional<Processor> cpu;
  std::optional<Coprocessor> fpu;
  std::optional<uint32_t> free_memory;
  // One text per line that could not be read, "line 3: ...", in file order.
  std::vector<std::string> problems;
  bool operator==(const MachineFile&) const = default;
};

// Lines end at CR LF, CR or LF and are numbered from 1.  Names and keyword
// values are taken without regard to letter case; blanks and tabs around
// names and values do not count.  A bios_date_area value may be written in
// double quotes to keep blanks at its ends ("  1 5 92").
MachineFile ParseMachineFile(std::string_view text);

// What the host tells.  An empty optional: the host did not say.
struct HostFacts {
  std::optional<uint64_t> memory_total_bytes;        // MemTotal
  std::optional<uint64_t> memory_available_bytes;    // MemAvailable (MemFree on old kernels)
  std::optional<uint64_t> cgroup_room_bytes;         // least room under the cgroup limits
  std::optional<uint64_t> address_space_room_bytes;  // RLIMIT_AS less VmSize
  int serial_ports = 0;                              // ttyS* with a UART behind them
  int parallel_ports = 0;                            // parportN
  int floppy_drives = 0;                             // /sys/block/fdN
  std::optional<BiosDateArea> bios_date;             // the firmware's date as MM/DD/YY
  bool operator==(const HostFacts&) const = default;
};

// The merged profile: every value fixed.
struct MachineProfile {
  uint8_t model_byte = 0xFC;
  BiosDateArea bios_date_area{};
  uint16_t equipment_word = 0;
  uint16_t conventional_kb = 640;
  ExtendedMemory extended_memory;
  ExpandedMemory expanded_memory;
  VideoAdapter video = VideoAdapter::kVga;
  DosVersion dos_version;
  Processor cpu = Processor::k80486;
  Coprocessor fpu = Coprocessor::k80387;
  uint32_t free_memory = 0;  // bytes, at most kMaxFreeMemory
  bool operator==(const MachineProfile&) const = default;
};

// The BIOS date of the era's PC when the host has none: the last IBM PC/AT
// BIOS (model byte FCh).
inline constexpr std::string_view kEraBiosDate = "11/15/85";

// The INT 11h word of a machine with these parts: bit 0 and bits 6-7 the
// floppy drives (up to 4), bit 1 a coprocessor, bits 4-5 the initial video
// mode (10 = 80x25 colour, 11 = monochrome for ega-mono and mda), bits 9-11
// the serial ports (up to 7), bits 14-15 the parallel ports (up to 3).
uint16_t ComposeEquipmentWord(int floppy_drives, VideoAdapter video, Coprocessor fpu,
                              int serial_ports, int parallel_ports);

// File values over host facts over the era's PC.
MachineProfile MergeMachineProfile(const MachineFile& file, const HostFacts& host);

// The host's /proc and /sys, as the profile reads them.  The real one
// (machine_host_posix.cpp) opens regular files only, never a device;
// FakeMachineHost (machine_host_fake.h) serves tests.
class MachineHost {
 public:
  virtual ~MachineHost() = default;
  // The whole text of a small regular file (at most kMaxTextFile bytes).
  virtual ErrorOr<std::string> ReadTextFile(const std::string& path) = 0;
  // The names in a directory, without "." and "..".
  virtual ErrorOr<std::vector<std::string>> ListNames(const std::string& directory) = 0;
  // The soft RLIMIT_AS in bytes; empty when unlimited.
  virtual std::optional<uint64_t> AddressSpaceLimit() = 0;

  static constexpr size_t kMaxTextFile = 1 << 20;
};

std::unique_ptr<MachineHost> MakePosixMachineHost();

HostFacts ReadHostFacts(MachineHost& host);

struct LoadedMachine {
  MachineProfile profile;
  // The file's problems ("line 3: ..."), or one naming the file when it
  // cannot be read at all; each to be reported once.
  std::vector<std::string> problems;
};

// machine_file: the value of KORVASH_MACHINE, empty when unset.
LoadedMachine LoadMachineProfile(MachineHost& host, const std::string& machine_file);

}  // namespace korvash
