/*
 * Carries out DIR: sorts the command's words into switches and one path, turns the path into a
 * host directory and a name pattern, then gathers, orders and prints the matching entries. The
 * header is written before the directory is read, so a failure to read it is told beneath the
 * header. HeaderText and EntryLines build the text both for DirRun, which writes them one after
 * the other, and for FormatDirListing, which joins them without a disk. Short names are worked out
 * over a whole listing at once, as an alias depends on the names around it.
 */
#include "platform/command/builtin_dir.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/text.h"
#include "platform/clock/clock_system.h"
#include "platform/dos/dos_fs.h"

namespace korvash {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kPathNotFound = "Path not found";
constexpr std::string_view kInvalidDrive = "Invalid drive specification";
constexpr std::string_view kTooManyParameters = "Too many parameters - ";

// The columns of an entry line: name 8, blank, extension 3, then the size
// right-aligned in 14 (or <DIR> at its second column), a blank, the date,
// two blanks and the time in 6.
constexpr size_t kNameWidth = 8;
constexpr size_t kExtensionWidth = 3;
constexpr size_t kSizeWidth = 14;
constexpr size_t kCountWidth = 9;
constexpr size_t kTotalWidth = 15;
// The count's 9 columns, the 8 of " file(s)" and the total's 15 make 32, so the free bytes end in
// the same column as the total.
constexpr size_t kFreeWidth = 32;
constexpr size_t kAliasStemWidth = 6;

void AppendTwoDigits(std::string& out, int value) {
  AppendZeroPadded(out, value % 100, 2);
}

// The characters a DOS file name may hold, besides letters and digits.
bool IsDosNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // The dot is not in the set, and IsDosShortName relies on that to refuse a second one.
  return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

bool AllDosNameCharacters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), IsDosNameCharacter);
}

// A name's stem and extension as DIR shows them: a name whose only dot
// leads it (".profile") has no extension.
std::pair<std::string_view, std::string_view> ListedParts(std::string_view name) {
  auto parts = SplitAtLastDot(name);
  if (parts.first.empty() && !name.empty()) return {name, {}};
  return parts;
}

// "12-31-99".
void AppendDate(std::string& out, const LocalTime& t) {
  AppendTwoDigits(out, t.month);
  out += '-';
  AppendTwoDigits(out, t.day);
  out += '-';
  AppendTwoDigits(out, t.year);
}

// " 9:15p", "12:00a".
void AppendTime(std::string& out, const LocalTime& t) {
  int hour = t.hour % 12;
  // Hours 0 and 12 both leave 0: 00:30 reads "12:30a" and 12:00 reads "12:00p", while 21:15
  // becomes " 9:15p".
  if (hour == 0) hour = 12;
  AppendNumber(out, 2, hour);
  out += ':';
  AppendTwoDigits(out, t.minute);
  out += t.hour < 12 ? 'a' : 'p';
}

// The size column's digits grouped by threes (DosGroupedNumber) right-aligned
// in `width`.
void AppendGroupedNumber(std::string& out, int64_t value, size_t width) {
  char digits[24];
  // A negative value counts as 0, so no sign reaches the grouping. An int64_t has at most 19
  // digits, 25 characters with its commas, which fits both buffers.
  const size_t count = static_cast<size_t>(
      std::to_chars(digits, digits + sizeof digits, value < 0 ? 0 : value).ptr - digits);
  char grouped[32];
  size_t length = 0;
  for (size_t i = 0; i < count; ++i) {
    // A comma goes in when the digits still to come are a multiple of three: of the four in 1234,
    // three are left at i = 1, giving "1,234".
    if (i != 0 && (count - i) % 3 == 0) grouped[length++] = ',';
    grouped[length++] = digits[i];
  }
  AppendRightAligned(out, std::string_view(grouped, length), width);
}

// The short names shown for the entries: their own where they are DOS
// names nobody else in the listing shares, aliases (STEM~N.EXT) for the
// others.  Returns, per entry, the 8 + 3 columns and whether the whole host
// name follows.
struct ShownName {
  std::string stem;
  std::string extension;
  bool long_name = false;
};

// Works in two passes: names that can stand as they are go into `taken` first, then the rest get
// aliases. In a single pass an alias could take a name such as LONGNA~1.TEX that a later entry
// really has. The result keeps the order of the entries, one element for each.
std::vector<ShownName> ShownNames(const std::vector<DirListingEntry>& entries) {
  std::map<std::string, int> upper_counts;
  for (const auto& entry : entries) ++upper_counts[AsciiUpperCase(entry.name)];

  std::vector<ShownName> shown(entries.size());
  std::set<std::string> taken;
  std::vector<size_t> need_alias;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    if (name == "." || name == "..") {
      shown[i].stem = name;
      continue;
    }
    const std::string upper = AsciiUpperCase(name);
    // Among names that differ only in case, the one already in upper case keeps its name: A.TXT
    // stays, and a.txt becomes A~1.TXT.
    const bool unique = upper == name || upper_counts[upper] == 1;
    if (IsDosShortName(name) && unique) {
      auto [stem, extension] = ListedParts(upper);
      shown[i].stem = std::string(stem);
      shown[i].extension = std::string(extension);
      taken.insert(upper);
    } else {
      need_alias.push_back(i);
    }
  }
  for (size_t i : need_alias) {
    auto [stem_part, extension_part] = ListedParts(entries[i].name);
    std::string stem, extension;
    // Refused characters drop out, dots included: the stem "notes.txt" of notes.txt.old becomes
    // NOTESTXT, cut to NOTEST below.
    for (char c : stem_part) {
      if (IsDosNameCharacter(c)) stem += AsciiUpper(c);
    }
    for (char c : extension_part) {
      if (IsDosNameCharacter(c) && extension.size() < kExtensionWidth) extension += AsciiUpper(c);
    }
    // A stem made up of refused characters alone would leave nothing before the tail; it becomes
    // _~1.
    if (stem.empty()) stem = "_";
    for (int n = 1;; ++n) {
      const std::string tail = "~" + std::to_string(n);
      // "~1" leaves min(6, 8 - 2) = 6 characters of the stem and "~10" min(6, 8 - 3) = 5, so stem
      // and tail stay within the name column.
      std::string alias =
          stem.substr(0, std::min(kAliasStemWidth, kNameWidth - tail.size())) + tail;
      std::string full = extension.empty() ? alias : alias + "." + extension;
      // The insert both tests whether the name is free and reserves it. The extension is part of
      // the key, so LONGNA~1.TEX and LONGNA~1.DOC can stand side by side.
      if (taken.insert(full).second) {
        shown[i].stem = std::move(alias);
        shown[i].extension = extension;
        shown[i].long_name = true;
        break;
      }
    }
  }
  return shown;
}

// The empty line, the volume line, the directory line (when the directory
// was found) and the empty line before the entries.
std::string HeaderText(char drive, const std::optional<std::string>& directory) {
  std::string text(kLineEnd);
  text += " Volume in drive ";
  text += drive;
  text += " has no label";
  text += kLineEnd;
  if (directory) {
    text += " Directory of " + *directory;
    text += kLineEnd;
  }
  text += kLineEnd;
  return text;
}

// The lines of the entries and the two lines of the sums.
std::string EntryLines(const DirListing& listing) {
  // An entry line is 39 columns and its line end, more with a long name.
  constexpr size_t kLineRoom = 48;
  std::string text;
  text.reserve((listing.entries.size() + 2) * kLineRoom);
  const std::vector<ShownName> shown = ShownNames(listing.entries);
  int64_t total = 0;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const DirListingEntry& entry = listing.entries[i];
    AppendLeftAligned(text, shown[i].stem, kNameWidth);
    text += ' ';
    AppendLeftAligned(text, shown[i].extension, kExtensionWidth);
    if (entry.is_directory) {
      AppendLeftAligned(text, " <DIR>", kSizeWidth);
    } else {
      AppendGroupedNumber(text, entry.size, kSizeWidth);
      // Directories add nothing to the bytes, though the count below takes in every entry, the
      // dots too.
      total += entry.size;
    }
    text += ' ';
    AppendDate(text, entry.stamp);
    text += "  ";
    AppendTime(text, entry.stamp);
    if (shown[i].long_name) {
      text += ' ';
      // Control characters of a host name would break the line apart.
      for (char c : entry.name) {
        // Without the cast a byte above 127 would be negative where char is signed, and would turn
        // into "?" as well.
        text += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
      }
    }
    text += kLineEnd;
  }
  AppendNumber(text, static_cast<int>(kCountWidth), static_cast<int64_t>(listing.entries.size()));
  text += " file(s)";
  AppendGroupedNumber(text, total, kTotalWidth);
  text += " bytes";
  text += kLineEnd;
  AppendGroupedNumber(text, listing.bytes_free, kFreeWidth);
  text += " bytes free";
  text += kLineEnd;
  return text;
}

// Carries out one DIR.
class DirRun {
 public:
  DirRun(BuiltinContext& context, const std::function<LocalTime(int64_t)>& local_time)
      : context_(context), fs_(context.fs), local_time_(local_time) {}

  // Reads the words before listing, so a switch works on either side of the path. A second path
  // ends the command with its message alone, without a header.
  void Run() {
    std::optional<std::string> path;
    for (const CommandWord& word : context_.words) {
      if (word.is_switch) {
        TakeSwitch(word.text);
      } else if (!path) {
        path = word.text;
      } else {
        Say(std::string(kTooManyParameters) + word.text);
        return;
      }
    }
    List(path.value_or(""));
  }

 private:
  struct SortKey {
    char letter;
    bool reversed;
  };

  void Say(std::string_view line) {
    context_.out.Write(line);
    context_.out.Write(kLineEnd);
  }

  void TakeSwitch(std::string_view text) {
    // "/O", "/OGN", "/O:-S"...
    if (text.size() < 2 || AsciiUpper(text[1]) != 'O') return;
    sorted_ = true;
    // A later /O replaces the keys of an earlier one.
    keys_.clear();
    bool reverse = false;
    // A "-" holds for the next letter only: "/O-GS" reverses G and leaves S as it is. A colon does
    // not use up the "-"; an unknown letter does, and adds no key.
    for (char c : text.substr(2)) {
      char letter = AsciiUpper(c);
      if (letter == ':') continue;
      if (letter == '-') {
        reverse = true;
        continue;
      }
      if (std::string_view("NESDG").find(letter) != std::string_view::npos) {
        keys_.push_back({letter, reverse});
      }
      reverse = false;
    }
    if (keys_.empty()) keys_ = {{'G', false}, {'N', false}};
  }

  void Header(const std::optional<std::string>& directory) {
    context_.out.Write(HeaderText(drive_, directory));
  }

  // A path that names an existing directory is listed whole; otherwise its last part becomes the
  // pattern and the rest the directory. So C:\D\NOSUCH lists C:\D with a pattern nothing matches
  // and ends in "File not found". drive_ has to be set before the first Header call, which prints
  // it.
  void List(const std::string& path) {
    drive_ = fs_.current_drive();
    if (path.size() >= 2 && path[1] == ':') drive_ = AsciiUpper(path[0]);
    if (fs_.drives().roots.count(drive_) == 0) {
      Say(kInvalidDrive);
      return;
    }

    // The directory to list and the pattern of the names in it.
    std::string pattern = "*.*";
    std::string host_directory;
    std::string dos_directory;
    auto resolved = fs_.Resolve(path.empty() ? std::string(1, drive_) + ":" : path);
    if (resolved.is_error()) {
      Header(std::nullopt);
      // Asked first, since running out of descriptors would otherwise be told as a missing file.
      if (resolved.error().OutOfDescriptors()) {
        Say(kTooManyOpenFiles);
      } else {
        Say(resolved.error().dos() == DosError::kPathNotFound ? kPathNotFound : kFileNotFound);
      }
      return;
    }
    const ResolvedPath& where = resolved.value();
    if (where.is_null_device) {
      Header(std::nullopt);
      Say(kFileNotFound);
      return;
    }
    // A trailing separator says that a directory is meant, so a missing one is a missing path and
    // not a pattern without matches.
    const bool names_directory = path.ends_with('\\') || path.ends_with('/');
    if (names_directory && !where.exists) {
      Header(std::nullopt);
      Say(kPathNotFound);
      return;
    }
    if (where.exists && where.is_directory) {
      host_directory = where.host_path;
      dos_directory = where.dos_path;
    } else {
      size_t host_cut = where.host_path.rfind('/');
      size_t dos_cut = where.dos_path.rfind('\\');
      host_directory = host_cut == 0 ? "/" : where.host_path.substr(0, host_cut);
      // A cut at 2 is the root's own backslash, which has to stay: C:\A.TXT gives C:\, while
      // C:\D\A.TXT, cut at 4, gives C:\D.
      dos_directory = where.dos_path.substr(0, dos_cut == 2 ? 3 : dos_cut);
      pattern = std::string(DosLastPart(path));
      // README becomes README.* and * becomes *.*, while "*." already has its dot and is left
      // alone.
      if (pattern.find('.') == std::string::npos) pattern += ".*";
    }
    const bool at_root = dos_directory.size() == 3;
    Header(AsciiUpperCase(dos_directory));

    auto listed = fs_.disk().List(host_directory);
    if (listed.is_error()) {
      Say(listed.error().OutOfDescriptors() ? kTooManyOpenFiles : kFileNotFound);
      return;
    }
    std::vector<DirListingEntry> entries;
    if (!at_root) {
      for (std::string_view dots : {".", ".."}) {
        // The dots have to match the pattern too: *.TXT leaves them out.
        if (!DosWildcardMatch(pattern, dots)) continue;
        std::string host = host_directory;
        // Keeps at least one character, so the parent of /host is / and not an empty path.
        if (dots == "..") host = host.substr(0, std::max<size_t>(1, host.rfind('/')));
        auto status = fs_.disk().Stat(host);
        // A failed Stat gives the line the epoch's time instead of dropping it.
        int64_t mtime = status.is_error() ? 0 : status.value().mtime_seconds;
        entries.push_back({std::string(dots), true, 0, local_time_(mtime)});
      }
    }
    // Marks where the directory's own entries begin, for the check that something matched and for
    // the sort, which leaves the dots on top.
    const size_t dot_entries = entries.size();
    for (DirEntry& entry : listed.value()) {
      if (!DosWildcardMatch(pattern, entry.name)) continue;
      // A link that leads off the drives is not shown: it names nothing on
      // them.
      if (entry.is_link &&
          !fs_.Contains(host_directory == "/" ? "/" + entry.name
                                              : host_directory + "/" + entry.name)) {
        continue;
      }
      // The name is moved away here, so the pattern and link tests have to come first.
      entries.push_back({std::move(entry.name), entry.status.is_directory, entry.status.size,
                         local_time_(entry.status.mtime_seconds)});
    }
    if (entries.size() == dot_entries) {
      // Nothing of the directory itself matches: "." and ".." alone are no
      // listing.
      Say(kFileNotFound);
      return;
    }
    if (sorted_) Sort(entries.begin() + static_cast<std::ptrdiff_t>(dot_entries), entries.end());

    DirListing listing;
    listing.drive = drive_;
    listing.directory = AsciiUpperCase(dos_directory);
    listing.entries = std::move(entries);
    // When the free space cannot be had, the listing still goes out and shows 0.
    listing.bytes_free = fs_.disk().FreeSpace(host_directory).value_or(0);
    // The header has gone out already.
    context_.out.Write(EntryLines(listing));
  }

  // The first key that tells two entries apart decides. A reversed key tests for "greater" only
  // where order is not 0, so equal entries never count as less, which std::stable_sort requires.
  // What no key decides goes by the host name's bytes.
  template <typename It>
  void Sort(It first, It last) {
    auto compare = [this](const DirListingEntry& a, const DirListingEntry& b) {
      for (const SortKey& key : keys_) {
        int order = Compare(key.letter, a, b);
        if (order != 0) return key.reversed ? order > 0 : order < 0;
      }
      return a.name < b.name;
    };
    std::stable_sort(first, last, compare);
  }

  static int Compare(char letter, const DirListingEntry& a, const DirListingEntry& b) {
    auto three_way = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (letter) {
      case 'G':
        // Compares "is not a directory", where false sorts before true, so directories lead.
        return three_way(!a.is_directory, !b.is_directory);
      case 'S':
        return three_way(a.size, b.size);
      case 'D':
        return three_way(CivilSeconds(a.stamp), CivilSeconds(b.stamp));
      case 'N':
      case 'E': {
        // ListedParts returns views, so the upper-cased strings must be kept in variables until
        // the comparison is done.
        std::string upper_a = AsciiUpperCase(a.name), upper_b = AsciiUpperCase(b.name);
        auto [stem_a, extension_a] = ListedParts(upper_a);
        auto [stem_b, extension_b] = ListedParts(upper_b);
        int first = letter == 'N' ? three_way(stem_a, stem_b) : three_way(extension_a, extension_b);
        if (first != 0) return first;
        return letter == 'N' ? three_way(extension_a, extension_b) : three_way(stem_a, stem_b);
      }
      default:
        return 0;
    }
  }

  BuiltinContext& context_;
  DosFs& fs_;
  const std::function<LocalTime(int64_t)>& local_time_;
  char drive_ = 'C';
  bool sorted_ = false;
  std::vector<SortKey> keys_;
};

LocalTime FileLocalTime(int64_t seconds) {
  // Where the host's zone gives no result, the seconds are shown as UTC.
  return HostLocalTime(seconds).value_or(FromCivilSeconds(seconds));
}

}  // namespace

std::string DosGroupedNumber(int64_t value) {
  std::string out;
  AppendGroupedNumber(out, value, 0);
  return out;
}

bool IsDosShortName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    return name.size() <= kNameWidth && AllDosNameCharacters(name);
  }
  // Splits at the first dot, so A.B.C has the extension "B.C", refused for its dot; ".profile" and
  // "NAME." fail on their empty part.
  std::string_view stem = name.substr(0, dot);
  std::string_view extension = name.substr(dot + 1);
  return !stem.empty() && stem.size() <= kNameWidth && !extension.empty() &&
         extension.size() <= kExtensionWidth && AllDosNameCharacters(stem) &&
         AllDosNameCharacters(extension);
}

std::string FormatDirListing(const DirListing& listing) {
  return HeaderText(listing.drive, listing.directory) + EntryLines(listing);
}

void ListDirectory(BuiltinContext& context,
                   const std::function<LocalTime(int64_t seconds)>& local_time) {
  DirRun(context, local_time).Run();
}

void DirBuiltin(BuiltinContext& context) {
  // The std::function made from FileLocalTime lives until this call returns, which covers the
  // reference DirRun holds to it.
  ListDirectory(context, FileLocalTime);
}

}  // namespace korvash
