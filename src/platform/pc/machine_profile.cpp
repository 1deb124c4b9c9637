/*
 * Builds the profile of the modelled PC from an optional text file of overrides and from the facts
 * of the host. LoadMachineProfile reads the file through the host, and ParseMachineFile cuts it
 * into lines and looks each name up in a table whose entries parse and store the value.
 * MergeMachineProfile then settles each property: the file comes first, and a host fact or a fixed
 * default fills what it leaves open. Bad input never stops this. It is noted as a problem with its
 * line number, the property stays as it was, and the problems are returned beside the profile.
 */
#include "platform/pc/machine_profile.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <utility>

#include "base/text.h"

namespace korvash {

namespace {

// A text from the file as a problem quotes it: printable ASCII as it is,
// anything else as \xNN (no control bytes reach the console), long texts cut.
std::string Quoted(std::string_view s) {
  // Counts characters of the source, not of the output, where an escaped one takes four.
  constexpr size_t kShown = 40;
  std::string out = "\"";
  for (size_t i = 0; i < s.size() && i < kShown; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The backslash is escaped too, so that a \x in the output can only come from an escape.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (s.size() > kShown) out += "...";
  out += '"';
  return out;
}

// The limit is tested after every digit, so the 64-bit value never gets near overflowing. With a
// limit of 65535, "65536" passes at 6553 and is refused at the last digit. Signs, blanks and an
// empty text are refused as well.
std::optional<uint32_t> ParseDecimal(std::string_view s, uint32_t max) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > max) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// FC, 0xFC, 0XFC, FCh, FCH (one of the marks, not both).
std::optional<uint32_t> ParseHex(std::string_view s, uint32_t max) {
  // Only one mark is taken off. In 0xFCh the h therefore stays and is refused as a digit, while
  // FCh is read as 15 * 16 + 12 = 252. A mark with no digits is refused too.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
  } else if (!s.empty() && (s.back() == 'h' || s.back() == 'H')) {
    s.remove_suffix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f') {
      digit = AsciiLower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<uint64_t>(digit);
    if (value > max) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// Compares whole words without regard to case. No match gives nothing, which the callers turn into
// a bad value.
template <typename T>
std::optional<T> Keyword(std::string_view s,
                         std::initializer_list<std::pair<std::string_view, T>> words) {
  for (const auto& [word, value] : words) {
    if (EqualsIgnoringCase(s, word)) return value;
  }
  return std::nullopt;
}

// One name of the file: how its value is read into the MachineFile, and
// what a bad value is told it should have been.
struct Field {
  std::string_view name;
  // Follows "it takes" in the problem text, so it has to read on from there.
  std::string_view expected;
  // Returns false for a bad value and must then leave the MachineFile untouched, so that an
  // earlier good line or the default still holds.
  std::function<bool(std::string_view, MachineFile&)> read;
};

// Built on the first call and shared by every line after that. A new name in the file needs only
// an entry here, with its reader.
const std::vector<Field>& Fields() {
  static const std::vector<Field> fields = {
      {"model_byte", "a hex byte (00 to FF)",
       [](std::string_view v, MachineFile& f) {
         auto n = ParseHex(v, 0xFF);
         if (n) f.model_byte = static_cast<uint8_t>(*n);
         return n.has_value();
       }},
      {"bios_date_area", "8 characters or none",
       [](std::string_view v, MachineFile& f) {
         // Stores an empty area, which is not the same as leaving the field unset: unset would let
         // the host's date in.
         if (EqualsIgnoringCase(v, "none")) {
           f.bios_date_area = BiosDateArea{};
           return true;
         }
         // ReadLine trims the value, so quotes are the way to give a text that begins or ends with
         // blanks. Ten characters are the eight plus the two quotes.
         if (v.size() == 10 && v.front() == '"' && v.back() == '"') v = v.substr(1, 8);
         if (v.size() != 8) return false;
         BiosDateArea area;
         std::copy(v.begin(), v.end(), area.begin());
         f.bios_date_area = area;
         return true;
       }},
      {"equipment_word", "a hex word (0000 to FFFF)",
       [](std::string_view v, MachineFile& f) {
         auto n = ParseHex(v, 0xFFFF);
         if (n) f.equipment_word = static_cast<uint16_t>(*n);
         return n.has_value();
       }},
      {"conventional_kb", "a decimal number from 0 to 65535",
       [](std::string_view v, MachineFile& f) {
         auto n = ParseDecimal(v, 0xFFFF);
         if (n) f.conventional_kb = static_cast<uint16_t>(*n);
         return n.has_value();
       }},
      {"extended_kb", "none or a decimal number from 0 to 65535",
       [](std::string_view v, MachineFile& f) {
         // "none" says there is no extended memory to report, whereas 0 is a size that is
         // reported.
         if (EqualsIgnoringCase(v, "none")) {
           f.extended_kb = ExtendedMemory{false, 0};
           return true;
         }
         auto n = ParseDecimal(v, 0xFFFF);
         if (n) f.extended_kb = ExtendedMemory{true, static_cast<uint16_t>(*n)};
         return n.has_value();
       }},
      {"ems", "none, error or TOTAL/FREE pages (0 to 65535 each)",
       [](std::string_view v, MachineFile& f) {
         using State = ExpandedMemory::State;
         // The keywords are tried first; what is left must have a slash. Blanks around the slash
         // are allowed, so "256 / 128" is read as 256 and 128.
         if (auto state = Keyword<State>(v, {{"none", State::kNone}, {"error", State::kError}})) {
           f.ems = ExpandedMemory{*state, 0, 0};
           return true;
         }
         size_t slash = v.find('/');
         if (slash == std::string_view::npos) return false;
         auto total = ParseDecimal(TrimBlanks(v.substr(0, slash)), 0xFFFF);
         auto free = ParseDecimal(TrimBlanks(v.substr(slash + 1)), 0xFFFF);
         if (!total || !free) return false;
         f.ems = ExpandedMemory{State::kPresent, static_cast<uint16_t>(*total),
                                static_cast<uint16_t>(*free)};
         return true;
       }},
      {"video", "vga, ega-colour, ega-mono, cga or mda",
       [](std::string_view v, MachineFile& f) {
         auto video = Keyword<VideoAdapter>(v, {{"vga", VideoAdapter::kVga},
                                                {"ega-colour", VideoAdapter::kEgaColour},
                                                {"ega-mono", VideoAdapter::kEgaMono},
                                                {"cga", VideoAdapter::kCga},
                                                {"mda", VideoAdapter::kMda}});
         if (video) f.video = video;
         return video.has_value();
       }},
      {"dos_version", "MAJOR.MINOR (0 to 255 each)",
       [](std::string_view v, MachineFile& f) {
         size_t dot = v.find('.');
         if (dot == std::string_view::npos) return false;
         // The two parts are whole numbers and not a fraction: 6.2 is minor version 2, not 20. A
         // second dot fails as a digit of the minor part.
         auto major = ParseDecimal(v.substr(0, dot), 0xFF);
         auto minor = ParseDecimal(v.substr(dot + 1), 0xFF);
         if (!major || !minor) return false;
         f.dos_version = DosVersion{static_cast<uint8_t>(*major), static_cast<uint8_t>(*minor)};
         return true;
       }},
      {"cpu", "v20, 8088, 80186, 80286, 80386 or 80486",
       [](std::string_view v, MachineFile& f) {
         auto cpu = Keyword<Processor>(v, {{"v20", Processor::kV20},
                                           {"8088", Processor::k8088},
                                           {"80186", Processor::k80186},
                                           {"80286", Processor::k80286},
                                           {"80386", Processor::k80386},
                                           {"80486", Processor::k80486}});
         if (cpu) f.cpu = cpu;
         return cpu.has_value();
       }},
      {"fpu", "none, 8087, 80287 or 80387",
       [](std::string_view v, MachineFile& f) {
         auto fpu = Keyword<Coprocessor>(v, {{"none", Coprocessor::kNone},
                                             {"8087", Coprocessor::k8087},
                                             {"80287", Coprocessor::k80287},
                                             {"80387", Coprocessor::k80387}});
         if (fpu) f.fpu = fpu;
         return fpu.has_value();
       }},
      {"free_memory", "a number of bytes from 0 to 2147483647",
       [](std::string_view v, MachineFile& f) {
         auto n = ParseDecimal(v, kMaxFreeMemory);
         if (n) f.free_memory = *n;
         return n.has_value();
       }},
  };
  return fields;
}

// Handles one line and adds at most one problem. When a name is given twice, the later good value
// replaces the earlier one.
void ReadLine(std::string_view raw, size_t number, MachineFile& file) {
  std::string_view line = TrimBlanks(raw);
  // A # starts a comment only at the front of the line; further on it belongs to the value.
  if (line.empty() || line.front() == '#') return;
  std::string where = "line " + std::to_string(number) + ": ";
  // The first equals sign splits the line, so any others are part of the value.
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    file.problems.push_back(where + Quoted(line) + " is not name = value");
    return;
  }
  std::string_view name = TrimBlanks(line.substr(0, equals));
  std::string_view value = TrimBlanks(line.substr(equals + 1));
  for (const Field& field : Fields()) {
    if (!EqualsIgnoringCase(name, field.name)) continue;
    if (!field.read(value, file)) {
      file.problems.push_back(where + "bad value " + Quoted(value) + " for " +
                              std::string(field.name) + ": it takes " +
                              std::string(field.expected));
    }
    // Reached with a good or a bad value: once the name is known, the line must not be reported as
    // unknown too.
    return;
  }
  file.problems.push_back(where + "unknown name " + Quoted(name));
}

}  // namespace

MachineFile ParseMachineFile(std::string_view text) {
  MachineFile file;
  size_t number = 1;
  size_t start = 0;
  while (start < text.size()) {
    // A line may end in CR, LF or CR LF. Empty lines are passed on as well, which keeps the line
    // numbers right.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = text.size();
    ReadLine(text.substr(start, end - start), number, file);
    // Steps over the LF of a CR LF pair, which would otherwise count as an empty line and push
    // every later number up by one.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
    ++number;
  }
  return file;
}

// Packs the counts into bit fields. Two floppy drives, VGA, a coprocessor, two serial ports and
// one parallel port give 0041h + 0002h + 0020h + 0400h + 4000h = 4463h.
uint16_t ComposeEquipmentWord(int floppy_drives, VideoAdapter video, Coprocessor fpu,
                              int serial_ports, int parallel_ports) {
  unsigned word = 0;
  // Bit 0 says that there are drives, and bits 6 and 7 hold their number less one. Four is
  // therefore the most that fits, and with no drives both stay 0.
  if (floppy_drives > 0)
    word |= 0x0001u | (static_cast<unsigned>(std::min(floppy_drives, 4) - 1) << 6);
  if (fpu != Coprocessor::kNone) word |= 0x0002u;
  bool mono = video == VideoAdapter::kEgaMono || video == VideoAdapter::kMda;
  word |= (mono ? 3u : 2u) << 4;
  // The clamps keep each count within its own bits, three here and two below. A ninth port would
  // otherwise spill into the neighbouring field.
  word |= static_cast<unsigned>(std::clamp(serial_ports, 0, 7)) << 9;
  word |= static_cast<unsigned>(std::clamp(parallel_ports, 0, 3)) << 14;
  return static_cast<uint16_t>(word);
}

// Depends on its two arguments alone, so it can be tested without a host. The order matters in two
// places: the equipment word needs the settled video and fpu, and the free memory needs
// conventional_kb.
MachineProfile MergeMachineProfile(const MachineFile& file, const HostFacts& host) {
  MachineProfile p;
  p.model_byte = file.model_byte.value_or(0xFC);

  if (file.bios_date_area) {
    p.bios_date_area = *file.bios_date_area;
  } else if (host.bios_date) {
    p.bios_date_area = *host.bios_date;
  } else {
    std::copy(kEraBiosDate.begin(), kEraBiosDate.end(), p.bios_date_area.begin());
  }

  p.conventional_kb = file.conventional_kb.value_or(640);

  if (file.extended_kb) {
    p.extended_memory = *file.extended_kb;
  } else {
    uint64_t total_kb = host.memory_total_bytes.value_or(0) / 1024;
    // The first 1024 KB are not extended memory. A host with 24680652 KB has 24679628 above them,
    // which is capped at 65535 to fit the 16-bit field. An unknown total gives 0.
    uint64_t above = total_kb > 1024 ? total_kb - 1024 : 0;
    p.extended_memory =
        ExtendedMemory{true, static_cast<uint16_t>(std::min<uint64_t>(above, 65535))};
  }

  p.expanded_memory = file.ems.value_or(ExpandedMemory{});
  p.video = file.video.value_or(VideoAdapter::kVga);
  p.dos_version = file.dos_version.value_or(DosVersion{6, 22});
  p.cpu = file.cpu.value_or(Processor::k80486);
  p.fpu = file.fpu.value_or(Coprocessor::k80387);
  // Composed from the merged video and fpu, so a file that sets only those still gets a word that
  // agrees with them.
  p.equipment_word = file.equipment_word.value_or(ComposeEquipmentWord(
      host.floppy_drives, p.video, p.fpu, host.serial_ports, host.parallel_ports));

  if (file.free_memory) {
    p.free_memory = *file.free_memory;
  } else {
    // What the program could still allocate, within the memory of the PC
    // it models, so that the free figure never exceeds the total.
    uint64_t room = uint64_t{p.conventional_kb} * 1024;
    for (const auto& figure :
         {host.memory_available_bytes, host.cgroup_room_bytes, host.address_space_room_bytes}) {
      // An unknown figure sets no bound, and the smallest known one wins. Starting from 640 KB, a
      // cgroup room of 1500 bytes gives 1500.
      if (figure) room = std::min(room, *figure);
    }
    // Fits, because conventional_kb is at most 65535 and the room thus at most 67107840 bytes.
    p.free_memory = static_cast<uint32_t>(room);
  }
  return p;
}

// An empty name means that there is no machine file, which is not a problem. A file that cannot be
// read is one, but the profile is still made, from the host and the defaults.
LoadedMachine LoadMachineProfile(MachineHost& host, const std::string& machine_file) {
  LoadedMachine loaded;
  MachineFile file;
  if (!machine_file.empty()) {
    auto text = host.ReadTextFile(machine_file);
    if (text.is_error()) {
      file.problems.push_back("KORVASH_MACHINE: " + text.error().message());
    } else {
      file = ParseMachineFile(text.value());
    }
  }
  loaded.profile = MergeMachineProfile(file, ReadHostFacts(host));
  // Moved only after the merge has read `file`, which is not used again.
  loaded.problems = std::move(file.problems);
  return loaded;
}

}  // namespace korvash
