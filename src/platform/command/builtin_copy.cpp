#include "platform/command/builtin_copy.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/dos/dos_fs.h"
#include "platform/posix/terminal.h"

namespace korvash {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kRequiredParameter = "Required parameter missing";
constexpr std::string_view kTooManyParameters = "Too many parameters - ";
constexpr std::string_view kFileNotFound = "File not found - ";
constexpr std::string_view kPathNotFound = "Path not found";
constexpr std::string_view kInvalidDrive = "Invalid drive specification";
constexpr std::string_view kOntoItself = "File cannot be copied onto itself";
constexpr std::string_view kDiskFull = "Insufficient disk space";
constexpr std::string_view kCreationError = "File creation error";
constexpr std::string_view kAccessDenied = "Access denied - ";
constexpr std::string_view kDestinationLost = "Content of destination lost before copy";
constexpr std::string_view kNotReady = "Not ready error writing device ";
constexpr std::string_view kManyToOne = "Cannot move multiple files to a single file";

constexpr size_t kChunk = 64 * 1024;
constexpr int kTempAttempts = 100;
constexpr size_t kCountWidth = 9;

std::string BaseName(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  return slash == std::string::npos ? host_path : host_path.substr(slash + 1);
}

std::string ApplyPart(std::string_view pattern, std::string_view name) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') {
      if (i < name.size()) out.append(name.substr(i));
      break;
    }
    if (pattern[i] == '?') {
      if (i < name.size()) out += name[i];
    } else {
      out += pattern[i];
    }
  }
  return out;
}

// Reads until `out` is full or the file ends; the bytes read.
ErrorOr<size_t> ReadFull(ReadStream& stream, std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    size_t n = TRY(stream.Read(out.subspan(filled)));
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

// Whether two files hold the same bytes.
bool SameBytes(Disk& disk, const std::string& a, const std::string& b) {
  auto first = disk.OpenRead(a);
  auto second = disk.OpenRead(b);
  if (first.is_error() || second.is_error()) return false;
  std::vector<uint8_t> left(kChunk), right(kChunk);
  for (;;) {
    auto n = ReadFull(*first.value(), left);
    auto m = ReadFull(*second.value(), right);
    if (n.is_error() || m.is_error() || n.value() != m.value()) return false;
    if (!std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(n.value()),
                    right.begin())) {
      return false;
    }
    if (n.value() < kChunk) return true;
  }
}

// One file named by a source: its host path (empty for the null device),
// its DOS name for the reports.
struct Source {
  std::string host;
  std::string dos_name;
  bool is_directory = false;
};

struct Sources {
  std::vector<Source> files;
  bool many = false;  // a pattern or a directory's files: each is named as it goes
};

// CON (the local console), and devices that never answer here: the
// serial and parallel ports and the printer.
enum class TargetKind { kDirectory, kFile, kPattern, kNull, kConsole, kDevice };

struct Target {
  TargetKind kind = TargetKind::kFile;
  std::string host;  // the directory (kDirectory, kPattern) or the file (kFile)
  std::string pattern;
  std::string device;  // kConsole and kDevice: its name, upper case
};

// The DOS device that the last part of a path names, with or without its
// colon (NUL is the file system's own): "CON", "AUX", "PRN", "COM1" to
// "COM4", "LPT1" to "LPT3"; empty for any other name.  As on DOS an
// extension, or a bare dot, does not change it: "COM2.TXT" is COM2.
std::string DeviceOf(std::string_view dos_path) {
  if (dos_path.ends_with(':')) dos_path.remove_suffix(1);
  std::string_view last = DosLastPart(dos_path);
  std::string name = AsciiUpperCase(last.substr(0, last.find('.')));
  static constexpr std::string_view kDevices[] = {"CON",  "AUX",  "PRN",  "COM1", "COM2",
                                                  "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  for (std::string_view device : kDevices) {
    if (name == device) return name;
  }
  return "";
}

enum class Outcome { kDone, kSourceUnreadable, kCannotCreate, kDiskFull, kNotSame };

Outcome WriteFailure(const Error& error) {
  return error.dos() == DosError::kDiskFull ? Outcome::kDiskFull : Outcome::kCannotCreate;
}

// The work both commands share.
class FileMover {
 public:
  explicit FileMover(BuiltinContext& context)
      : context_(context), fs_(context.fs), disk_(context.fs.disk()) {}

  void Say(std::string_view line) {
    context_.out.Write(line);
    context_.out.Write(kLineEnd);
  }

  // The words that are not switches.
  std::vector<std::string> Arguments() const {
    std::vector<std::string> arguments;
    for (const CommandWord& word : context_.words) {
      if (!word.is_switch) arguments.push_back(word.text);
    }
    return arguments;
  }

  bool DriveIsMapped(std::string_view dos_path) const {
    if (dos_path.size() < 2 || dos_path[1] != ':') return true;
    return fs_.drives().roots.count(AsciiUpper(dos_path[0])) != 0;
  }

  std::string DosName(const std::string& host) const {
    if (host.empty()) return "NUL";
    return fs_.DosNameOf(host).value_or(host);
  }

  // The files a source names; a directory stands for its files
  // (`directory_files`) or for itself.  Tells what is wrong and gives
  // nothing when no file is named.
  std::optional<Sources> FindSources(const std::string& spec, bool directory_files) {
    if (!DriveIsMapped(spec)) {
      Say(kInvalidDrive);
      return std::nullopt;
    }
    Sources sources;
    auto add_pattern = [&](const std::string& pattern) {
      for (const std::string& host : ExpandDosWildcard(fs_, pattern)) {
        sources.files.push_back({host, DosName(host), false});
      }
      sources.many = true;
    };
    if (HasDosWildcard(DosLastPart(spec))) {
      add_pattern(spec);
    } else {
      auto resolved = fs_.Resolve(spec);
      if (resolved.is_error()) {
        if (resolved.error().dos() == DosError::kPathNotFound) {
          Say(kPathNotFound);
          return std::nullopt;
        }
      } else if (resolved.value().is_null_device) {
        sources.files.push_back({"", "NUL", false});
      } else if (resolved.value().exists && resolved.value().is_directory) {
        if (directory_files) {
          std::string dos = resolved.value().dos_path;
          add_pattern(dos + (dos.ends_with('\\') ? "*.*" : "\\*.*"));
        } else {
          sources.files.push_back({resolved.value().host_path, resolved.value().dos_path, true});
        }
      } else if (resolved.value().exists) {
        sources.files.push_back({resolved.value().host_path, resolved.value().dos_path, false});
      }
    }
    if (sources.files.empty()) {
      Say(std::string(kFileNotFound) + spec);
      return std::nullopt;
    }
    return sources;
  }

  // Where the destination puts the files; nothing (and what is wrong said)
  // when it cannot be had.  An empty destination is the current directory.
  std::optional<Target> FindTarget(const std::string& spec) {
    if (!DriveIsMapped(spec)) {
      Say(kInvalidDrive);
      return std::nullopt;
    }
    if (std::string device = DeviceOf(spec); !device.empty()) {
      // A device, never a file: the directories before it must exist, as
      // before NUL.
      std::string_view folder(spec);
      if (folder.ends_with(':')) folder.remove_suffix(1);
      folder.remove_suffix(DosLastPart(folder).size());
      if (!folder.empty() && !folder.ends_with(':')) {
        auto where = fs_.Resolve(std::string(folder) + "NUL");
        if (where.is_error()) {
          Say(kPathNotFound);
          return std::nullopt;
        }
      }
      Target target;
      target.kind = device == "CON" ? TargetKind::kConsole : TargetKind::kDevice;
      target.device = std::move(device);
      return target;
    }
    auto resolved = fs_.Resolve(spec.empty() ? std::string(1, fs_.current_drive()) + ":" : spec);
    if (resolved.is_error()) {
      Say(kPathNotFound);
      return std::nullopt;
    }
    const ResolvedPath& where = resolved.value();
    Target target;
    if (where.is_null_device) {
      target.kind = TargetKind::kNull;
    } else if (where.exists && where.is_directory) {
      target.kind = TargetKind::kDirectory;
      target.host = where.host_path;
    } else if (spec.ends_with('\\') || spec.ends_with('/')) {
      Say(kPathNotFound);
      return std::nullopt;
    } else if (HasDosWildcard(DosLastPart(spec))) {
      target.kind = TargetKind::kPattern;
      target.host = HostParentOf(where.host_path);
      target.pattern = std::string(DosLastPart(spec));
    } else {
      target.kind = TargetKind::kFile;
      target.host = where.host_path;
    }
    return target;
  }

  // The host path a source goes to (empty for the null device).
  static std::string DestinationOf(const Target& target, const Source& source) {
    switch (target.kind) {
      case TargetKind::kDirectory:
        return JoinHostPath(target.host, BaseName(source.host));
      case TargetKind::kPattern:
        return JoinHostPath(target.host,
                            ApplyDosNamePattern(target.pattern, BaseName(source.host)));
      case TargetKind::kFile:
        return target.host;
      case TargetKind::kNull:
      case TargetKind::kConsole:
      case TargetKind::kDevice:
        return "";
    }
    return "";
  }

  // Shows a source on the local console; false when it cannot be read.
  bool ToConsole(const Source& source) {
    if (source.host.empty()) return true;
    auto in = disk_.OpenRead(source.host);
    if (in.is_error()) return false;
    const std::span<uint8_t> buffer = Buffer();
    for (;;) {
      auto n = in.value()->Read(buffer);
      if (n.is_error()) return false;
      if (n.value() == 0) return true;
      context_.console.Write(
          std::string_view(reinterpret_cast<const char*>(buffer.data()), n.value()));
    }
  }

  // Whether moving the directory would take away a drive's root, or the
  // program's current directory, or a folder that holds one of them (DOS
  // does not move a current directory): every node works in those.
  bool HoldsAWorkingPlace(const std::string& directory) {
    auto real = disk_.RealPath(directory);
    const std::string moved = real.is_error() ? directory : real.value();
    auto holds = [&](const std::string& place) {
      auto real_place = disk_.RealPath(place);
      const std::string& where = real_place.is_error() ? place : real_place.value();
      return where == moved || moved == "/" ||
             (where.size() > moved.size() && where.compare(0, moved.size(), moved) == 0 &&
              where[moved.size()] == '/');
    };
    for (const auto& [letter, root] : fs_.drives().roots) {
      if (holds(root)) return true;
    }
    auto current = fs_.Resolve(std::string(1, fs_.current_drive()) + ":");
    return !current.is_error() && holds(current.value().host_path);
  }

  // Whether the two names are one file (links followed).
  bool SameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    if (disk_.StatWhether(b).is_error()) return false;
    auto real_a = disk_.RealPath(a);
    auto real_b = disk_.RealPath(b);
    return !real_a.is_error() && !real_b.is_error() && real_a.value() == real_b.value();
  }

  // Writes the sources, one after the other, into `destination`: into a new
  // file beside it, which replaces it once it is whole (and, with `verify`,
  // read back equal to the one source).  The null device as the
  // destination reads the sources and keeps nothing.
  Outcome Write(const std::vector<const Source*>& sources, const std::string& destination,
                bool verify) {
    const std::span<uint8_t> buffer = Buffer();
    if (destination.empty()) {
      for (const Source* source : sources) {
        if (source->host.empty()) continue;
        auto in = disk_.OpenRead(source->host);
        if (in.is_error()) return Outcome::kSourceUnreadable;
        for (;;) {
          auto n = in.value()->Read(buffer);
          if (n.is_error()) return Outcome::kSourceUnreadable;
          if (n.value() == 0) break;
        }
      }
      return Outcome::kDone;
    }

    std::string temp;
    const std::string directory = HostParentOf(destination);
    for (int attempt = 0; attempt < kTempAttempts && temp.empty(); ++attempt) {
      std::string candidate = JoinHostPath(directory, CopyTempName(attempt));
      // A name that is not there is free; a missing directory on the way
      // makes the file's creation below fail as any other.
      auto status = disk_.StatWhether(candidate);
      if (!status.is_error()) continue;
      if (status.error().sys_errno() != ENOENT && status.error().dos() != DosError::kFileNotFound) {
        return Outcome::kCannotCreate;
      }
      temp = std::move(candidate);
    }
    if (temp.empty()) return Outcome::kCannotCreate;

    auto opened = disk_.OpenWrite(temp, false);
    if (opened.is_error()) return Outcome::kCannotCreate;
    std::unique_ptr<WriteStream> out = opened.release_value();
    auto give_up = [&](Outcome outcome) {
      out.reset();
      (void)disk_.Remove(temp);
      return outcome;
    };
    for (const Source* source : sources) {
      if (source->host.empty()) continue;
      auto in = disk_.OpenRead(source->host);
      if (in.is_error()) return give_up(Outcome::kSourceUnreadable);
      for (;;) {
        auto n = in.value()->Read(buffer);
        if (n.is_error()) return give_up(Outcome::kSourceUnreadable);
        if (n.value() == 0) break;
        auto written = out->Write(std::span<const uint8_t>(buffer.data(), n.value()));
        if (written.is_error()) return give_up(WriteFailure(written.error()));
      }
    }
    auto closed = out->Close();
    if (closed.is_error()) return give_up(WriteFailure(closed.error()));
    if (verify && (sources.size() != 1 || !SameBytes(disk_, temp, sources.front()->host))) {
      return give_up(Outcome::kNotSame);
    }
    if (disk_.Rename(temp, destination).is_error()) return give_up(Outcome::kCannotCreate);
    return Outcome::kDone;
  }

  // The one buffer that every file of the command goes through, made at
  // its first use (not one made and cleared per file).
  std::span<uint8_t> Buffer() {
    if (buffer_.empty()) buffer_.resize(kChunk);
    return buffer_;
  }

  BuiltinContext& context_;
  DosFs& fs_;
  Disk& disk_;
  std::vector<uint8_t> buffer_;
};

void Copy(BuiltinContext& context) {
  FileMover mover(context);
  std::vector<std::string> arguments = mover.Arguments();
  if (arguments.empty()) {
    mover.Say(kRequiredParameter);
    return;
  }
  if (arguments.size() > 2) {
    mover.Say(std::string(kTooManyParameters) + arguments[2]);
    return;
  }
  int copied = 0;
  auto report = [&] {
    std::string count = std::to_string(copied);
    mover.Say(std::string(kCountWidth - std::min(kCountWidth, count.size()), ' ') + count +
              " file(s) copied");
  };

  std::optional<Sources> sources = mover.FindSources(arguments[0], true);
  if (!sources) return report();
  std::optional<Target> target = mover.FindTarget(arguments.size() > 1 ? arguments[1] : "");
  if (!target) return report();

  auto say_failure = [&](Outcome outcome, const Source& source) {
    switch (outcome) {
      case Outcome::kSourceUnreadable:
        mover.Say(std::string(kAccessDenied) + source.dos_name);
        break;
      case Outcome::kDiskFull:
        mover.Say(kDiskFull);
        break;
      default:
        mover.Say(kCreationError);
        break;
    }
  };

  if (target->kind == TargetKind::kDevice) {
    // Nothing answers on these ports: the device is not ready.
    mover.Say(std::string(kNotReady) + target->device);
    return report();
  }
  if (target->kind == TargetKind::kConsole) {
    for (const Source& source : sources->files) {
      if (sources->many) mover.Say(source.dos_name);
      if (!mover.ToConsole(source)) {
        mover.Say(std::string(kAccessDenied) + source.dos_name);
        break;
      }
      ++copied;
    }
    return report();
  }
  if (target->kind == TargetKind::kFile && sources->many) {
    // Several files into one: joined, as DOS joins them.
    std::vector<const Source*> parts;
    for (const Source& source : sources->files) {
      if (!mover.SameFile(source.host, target->host)) parts.push_back(&source);
    }
    for (const Source& source : sources->files) {
      mover.Say(source.dos_name);
      if (mover.SameFile(source.host, target->host)) {
        // The destination's own bytes are not among what it will hold; a
        // destination that is the only source is left alone.
        mover.Say(parts.empty() ? kOntoItself : kDestinationLost);
      }
    }
    if (parts.empty()) return report();
    Outcome outcome = mover.Write(parts, target->host, false);
    if (outcome == Outcome::kDone) {
      copied = 1;
    } else {
      say_failure(outcome, *parts.front());
    }
    return report();
  }

  for (const Source& source : sources->files) {
    if (sources->many) mover.Say(source.dos_name);
    std::string destination = FileMover::DestinationOf(*target, source);
    if (mover.SameFile(source.host, destination)) {
      mover.Say(kOntoItself);
      continue;
    }
    Outcome outcome = mover.Write({&source}, destination, false);
    if (outcome != Outcome::kDone) {
      say_failure(outcome, source);
      break;
    }
    ++copied;
  }
  report();
}

void Move(BuiltinContext& context) {
  FileMover mover(context);
  std::vector<std::string> arguments = mover.Arguments();
  if (arguments.size() < 2) {
    mover.Say(kRequiredParameter);
    return;
  }
  if (arguments.size() > 2) {
    mover.Say(std::string(kTooManyParameters) + arguments[2]);
    return;
  }

  // The sources: one or more, separated by commas.
  std::vector<Source> files;
  bool many = false;
  size_t start = 0;
  const std::string& list = arguments[0];
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string spec = list.substr(start, comma - start);
    start = comma + 1;
    if (spec.empty()) continue;
    std::optional<Sources> found = mover.FindSources(spec, false);
    if (!found) continue;
    many = many || found->many;
    for (Source& source : found->files) files.push_back(std::move(source));
  }
  if (files.empty()) return;
  many = many || files.size() > 1;

  std::optional<Target> target = mover.FindTarget(arguments[1]);
  if (!target) return;
  if (many && target->kind == TargetKind::kFile) {
    mover.Say(kManyToOne);
    return;
  }

  Disk& disk = context.fs.disk();
  for (const Source& source : files) {
    std::string destination = FileMover::DestinationOf(*target, source);
    std::string result = "ok";
    if (source.host.empty() || destination.empty()) {
      // The null device holds nothing to move and keeps nothing moved to it.
      result = source.host.empty() ? "Unable to open source" : "Unable to write destination";
    } else if (mover.SameFile(source.host, destination)) {
      result = std::string(kOntoItself);
    } else if (source.is_directory && mover.HoldsAWorkingPlace(source.host)) {
      result = "Permission denied";
    } else if (auto renamed = disk.Rename(source.host, destination); renamed.is_error()) {
      const int error = renamed.error().sys_errno();
      if (error == EXDEV && !source.is_directory) {
        // Another file system: copy, compare, and only then remove.
        switch (mover.Write({&source}, destination, true)) {
          case Outcome::kDone:
            if (disk.Remove(source.host).is_error()) result = "Unable to delete source";
            break;
          case Outcome::kSourceUnreadable:
            result = "Unable to open source";
            break;
          default:
            result = "Unable to write destination";
            break;
        }
      } else if (error == EACCES || error == EPERM) {
        result = "Permission denied";
      } else if (renamed.error().dos() == DosError::kFileNotFound &&
                 disk.Stat(source.host).is_error()) {
        result = "Unable to open source";
      } else {
        result = "Unable to write destination";
      }
    }
    const std::string shown = target->device.empty() ? mover.DosName(destination) : target->device;
    mover.Say(AsciiLowerCase(source.dos_name) + " => " + AsciiLowerCase(shown) + " [" + result +
              "]");
  }
}

}  // namespace

std::string ApplyDosNamePattern(std::string_view pattern, std::string_view name) {
  auto [pattern_stem, pattern_extension] = SplitAtLastDot(pattern);
  auto [name_stem, name_extension] = SplitAtLastDot(name);
  std::string stem = ApplyPart(pattern_stem, name_stem);
  std::string extension = ApplyPart(pattern_extension, name_extension);
  return extension.empty() ? stem : stem + "." + extension;
}

std::string CopyTempName(int attempt) {
  static const int tag = static_cast<int>(sys::GetPid() % 100000);
  return "~KV" + ZeroPadded(tag, 5) + ".$" + ZeroPadded(attempt % 100, 2);
}

void CopyBuiltin(BuiltinContext& context) {
  Copy(context);
}

void MoveBuiltin(BuiltinContext& context) {
  Move(context);
}

}  // namespace korvash
