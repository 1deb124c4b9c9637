// Reading the host facts of the machine profile from /proc and /sys, through
// a MachineHost.  Everything here is text handling; the files themselves are
// read by the host object.
#include <algorithm>
#include <limits>
#include <set>
#include <string_view>

#include "platform/pc/machine_profile.h"

namespace korvash {

namespace {

// Narrows the view without copying. The files read here end in a newline, which ParseUnsigned
// would refuse. A text of blanks alone becomes empty.
std::string_view TrimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Takes digits only: a sign, a blank or an empty text gives nothing. That is also how v2's "max"
// turns into no limit in LeastRoom.
std::optional<uint64_t> ParseUnsigned(std::string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because an unsigned overflow would wrap unnoticed. With value
    // 1844674407370955161 a digit of 5 still fits and gives the largest uint64_t, while a 6 is
    // refused.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line, so
// "a\nb\n" gives two, but blank lines in between are kept.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Runs of blanks and tabs count as one separator, so no word is ever empty. The words are views
// into `line`.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// "Name:   1234 kB" of /proc/meminfo and /proc/self/status, in bytes.
std::optional<uint64_t> KilobyteField(std::string_view text, std::string_view name) {
  for (std::string_view line : Lines(text)) {
    // The length is tested first so that the index of the colon is in range. Requiring the colon
    // keeps a longer name with the same beginning from matching.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name ||
        line[name.size()] != ':') {
      continue;
    }
    std::vector<std::string_view> words = Words(line.substr(name.size() + 1));
    // The first line with the name decides. If its value cannot be read, the field is unknown and
    // no later line is tried.
    if (words.empty()) return std::nullopt;
    auto kb = ParseUnsigned(words[0]);
    if (!kb || *kb > std::numeric_limits<uint64_t>::max() / 1024) return std::nullopt;
    return *kb * 1024;
  }
  return std::nullopt;
}

// A comma-separated list holds `word`.
bool ListHas(std::string_view list, std::string_view word) {
  size_t start = 0;
  // The bound is inclusive so that an empty item after a last comma is still compared. In
  // "rw,memory" the items start at 0 and 3; then start becomes 10, past the size of 9, and the
  // loop ends.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    if (list.substr(start, comma - start) == word) return true;
    start = comma + 1;
  }
  return false;
}

// PREFIX followed by one or more digits: ttyS0, parport1, fd0.
bool IsNumbered(std::string_view name, std::string_view prefix) {
  // The name must be longer than the prefix, since all_of is true for an empty range and a bare
  // "ttyS" would pass.
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// A directory that cannot be listed counts as empty, so the counts built on it come out as 0.
std::vector<std::string> NamesIn(MachineHost& host, const std::string& directory) {
  auto names = host.ListNames(directory);
  return names.is_error() ? std::vector<std::string>{} : names.release_value();
}

// Drops the error: to the callers a file that cannot be read is a fact they do not know.
std::optional<std::string> TextOf(MachineHost& host, const std::string& path) {
  auto text = host.ReadTextFile(path);
  if (text.is_error()) return std::nullopt;
  return text.release_value();
}

int CountSerialPorts(MachineHost& host) {
  // The 8250 driver makes a ttyS entry for every possible port; `type` is 0
  // (PORT_UNKNOWN) where no UART answered.
  int count = 0;
  for (const std::string& name : NamesIn(host, "/sys/class/tty")) {
    if (!IsNumbered(name, "ttyS")) continue;
    auto type = TextOf(host, "/sys/class/tty/" + name + "/type");
    if (!type) continue;
    auto number = ParseUnsigned(TrimSpace(*type));
    if (number && *number != 0) ++count;
  }
  return count;
}

int CountParallelPorts(MachineHost& host) {
  // Both directories can list the same port, and the set counts it once.
  std::set<std::string> ports;
  for (const char* directory : {"/sys/class/ppdev", "/sys/bus/parport/devices"}) {
    for (const std::string& name : NamesIn(host, directory)) {
      if (IsNumbered(name, "parport")) ports.insert(name);
    }
  }
  return static_cast<int>(ports.size());
}

int CountFloppyDrives(MachineHost& host) {
  auto names = NamesIn(host, "/sys/block");
  return static_cast<int>(std::count_if(names.begin(), names.end(),
                                        [](const std::string& n) { return IsNumbered(n, "fd"); }));
}

// MM/DD/YYYY as the firmware gives it, written MM/DD/YY.
std::optional<BiosDateArea> BiosDate(MachineHost& host) {
  auto text = TextOf(host, "/sys/class/dmi/id/bios_date");
  if (!text) return std::nullopt;
  std::string_view date = TrimSpace(*text);
  // The length check also makes the fixed indexes below valid. 2 and 5 are left out of the digit
  // check because they hold the slashes.
  if (date.size() != 10 || date[2] != '/' || date[5] != '/') return std::nullopt;
  for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9}) {
    if (date[i] < '0' || date[i] > '9') return std::nullopt;
  }
  BiosDateArea area;
  // Leaves out the century: "04/01/2014" gives "04/01/" and "14", which fill the eight characters
  // of the area.
  std::string_view shown[] = {date.substr(0, 6), date.substr(8, 2)};
  std::copy(shown[0].begin(), shown[0].end(), area.begin());
  std::copy(shown[1].begin(), shown[1].end(), area.begin() + 6);
  return area;
}

// Octal escapes of /proc/self/mountinfo (\040 for a blank).
std::string Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte (\377 is 255). \040 gives 0 * 64 +
    // 4 * 8 + 0 = 32, a blank. A backslash that starts no full escape is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
        s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct CgroupMount {
  std::string root;   // the part of the hierarchy mounted there
  std::string point;  // where
};

struct CgroupMounts {
  std::optional<CgroupMount> unified;  // cgroup2
  std::optional<CgroupMount> memory;   // cgroup v1 with the memory controller
};

CgroupMounts FindCgroupMounts(MachineHost& host) {
  CgroupMounts mounts;
  auto text = TextOf(host, "/proc/self/mountinfo");
  if (!text) {
    // The usual places.
    mounts.unified = CgroupMount{"/", "/sys/fs/cgroup"};
    mounts.memory = CgroupMount{"/", "/sys/fs/cgroup/memory"};
    return mounts;
  }
  for (std::string_view line : Lines(*text)) {
    std::vector<std::string_view> w = Words(line);
    // id parent dev root point options [optional...] - type source super-options
    auto dash = std::find(w.begin(), w.end(), "-");
    // Guards the indexes used below: w[3] and w[4] before the dash, and three words after it. The
    // dash has to be searched for because the number of optional fields varies.
    if (w.size() < 5 || dash == w.end() || w.end() - dash < 4) continue;
    std::string_view type = dash[1];
    CgroupMount mount{Unescape(w[3]), Unescape(w[4])};
    // The first mount of each kind is kept and later ones are passed over.
    if (type == "cgroup2" && !mounts.unified) {
      mounts.unified = mount;
    } else if (type == "cgroup" && !mounts.memory) {
      // Version 1 can have a mount for each controller, all of type "cgroup". Only the
      // super-options tell which one has the memory files.
      if (ListHas(dash[3], "memory")) mounts.memory = mount;
    }
  }
  return mounts;
}

// The directory of the cgroup at `path` (as /proc/self/cgroup names it)
// under a mount of its hierarchy; empty when it lies outside the mount.
std::optional<std::string> CgroupDirectory(const CgroupMount& mount, std::string_view path) {
  std::string_view root = mount.root;
  if (root != "/") {
    // The character after the root must be a slash or the end, so that a root of /docker/abc does
    // not claim /docker/abcd.
    if (path.substr(0, root.size()) != root ||
        (path.size() > root.size() && path[root.size()] != '/')) {
      return std::nullopt;
    }
    path.remove_prefix(root.size());
  }
  std::string dir = mount.point;
  size_t start = 0;
  while (start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(start, slash - start);
    // A path that climbs could leave the mount, so it is refused rather than resolved. Empty and
    // "." parts are simply dropped.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") dir += "/" + std::string(part);
    start = slash + 1;
  }
  return dir;
}

// The least room (limit - usage) from `dir` up to the mount point: the
// limits of every enclosing cgroup apply.  A level without a limit (no
// file, or v2's "max") sets none.
std::optional<uint64_t> LeastRoom(MachineHost& host, const std::string& mount_point,
                                  std::string dir, const char* limit_file, const char* usage_file) {
  std::optional<uint64_t> least;
  // Reads one level, then cuts off the last part of the path. From /api/node7 under the mount it
  // visits node7, then api, then the mount point itself.
  for (;;) {
    auto limit_text = TextOf(host, dir + "/" + limit_file);
    auto usage_text = TextOf(host, dir + "/" + usage_file);
    // A room needs both figures. A level that lacks one is skipped, and the walk goes on upwards.
    if (limit_text && usage_text) {
      auto limit = ParseUnsigned(TrimSpace(*limit_text));
      auto usage = ParseUnsigned(TrimSpace(*usage_text));
      if (limit && usage) {
        // Usage can stand above the limit, and the unsigned difference would then wrap to a huge
        // room.
        uint64_t room = *limit > *usage ? *limit - *usage : 0;
        least = least ? std::min(*least, room) : room;
      }
    }
    // Checked after the level has been read, so the limit of the mount point itself still counts.
    if (dir.size() <= mount_point.size()) break;
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos || slash < mount_point.size()) break;
    dir.resize(slash);
  }
  return least;
}

// Joins two sources: /proc/self/cgroup names the cgroup within its hierarchy, and the mount table
// tells where that hierarchy can be read. On a hybrid system both versions are followed and the
// smaller room wins. Nothing is returned when no limit was found.
std::optional<uint64_t> CgroupRoom(MachineHost& host) {
  auto membership = TextOf(host, "/proc/self/cgroup");
  if (!membership) return std::nullopt;
  std::optional<std::string> unified_path, memory_path;
  for (std::string_view line : Lines(*membership)) {
    // hierarchy-id:controllers:path
    size_t first = line.find(':');
    size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    std::string_view id = line.substr(0, first);
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    // Everything after the second colon, so a path that has colons of its own stays whole.
    std::string path(line.substr(second + 1));
    // The version 2 entry has the form 0::/svc, with no controllers, whereas 4:memory:/api/node7
    // is one of version 1.
    if (id == "0" && controllers.empty()) {
      unified_path = path;
      continue;
    }
    if (ListHas(controllers, "memory")) memory_path = path;
  }

  CgroupMounts mounts = FindCgroupMounts(host);
  std::optional<uint64_t> least;
  auto take = [&](std::optional<uint64_t> room) {
    if (room) least = least ? std::min(*least, *room) : *room;
  };
  if (unified_path && mounts.unified) {
    if (auto dir = CgroupDirectory(*mounts.unified, *unified_path)) {
      take(LeastRoom(host, mounts.unified->point, *dir, "memory.max", "memory.current"));
    }
  }
  if (memory_path && mounts.memory) {
    if (auto dir = CgroupDirectory(*mounts.memory, *memory_path)) {
      take(LeastRoom(host, mounts.memory->point, *dir, "memory.limit_in_bytes",
                     "memory.usage_in_bytes"));
    }
  }
  return least;
}

}  // namespace

// Each fact is read on its own, so one missing file does not spoil the others. Sizes and the date
// stay unset when unknown, and the device counts become 0.
HostFacts ReadHostFacts(MachineHost& host) {
  HostFacts facts;
  if (auto meminfo = TextOf(host, "/proc/meminfo")) {
    facts.memory_total_bytes = KilobyteField(*meminfo, "MemTotal");
    facts.memory_available_bytes = KilobyteField(*meminfo, "MemAvailable");
    if (!facts.memory_available_bytes) {
      facts.memory_available_bytes = KilobyteField(*meminfo, "MemFree");
    }
  }
  facts.cgroup_room_bytes = CgroupRoom(host);
  if (auto limit = host.AddressSpaceLimit()) {
    std::optional<uint64_t> size;
    if (auto status = TextOf(host, "/proc/self/status")) size = KilobyteField(*status, "VmSize");
    // An unknown VmSize counts as 0, which leaves the whole limit as room. Usage at or above the
    // limit gives 0 and does not wrap.
    facts.address_space_room_bytes = *limit > size.value_or(0) ? *limit - size.value_or(0) : 0;
  }
  facts.serial_ports = CountSerialPorts(host);
  facts.parallel_ports = CountParallelPorts(host);
  facts.floppy_drives = CountFloppyDrives(host);
  facts.bios_date = BiosDate(host);
  return facts;
}

}  // namespace korvash
