// KORVASH_DRIVES values and DOS paths of any text.  The first line of the
// input is the drive map, the second the working directory, every further
// line a path, resolved on a small in-memory tree.  A resolved path must stay
// inside its drive's directory.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fakes/disk_fake.h"
#include "platform/dos/dos_fs.h"

namespace {

// Below the root, every part of the host path is a real name: no "", "."
// or "..", which would lead somewhere else than the DOS path says.
bool Inside(const std::string& path, const std::string& root) {
  std::string prefix = root == "/" ? "/" : root + "/";
  if (path == root) return true;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  size_t start = prefix.size();
  for (;;) {
    size_t end = path.find('/', start);
    std::string_view part = std::string_view(path).substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto take_line = [&input] {
    size_t end = input.find('\n');
    std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
  };

  auto map = korvash::ParseDriveMap(take_line());
  std::string cwd(take_line());
  if (map.is_error()) return 0;

  korvash::FakeDisk disk;
  for (const auto& [letter, root] : map.value().roots) {
    disk.AddFile(root + "/AUTOEXEC.BAT", "@echo off\r\n");
    disk.AddFile(root + "/data/bbs.log", "log");
    disk.AddFile(root + "/data/BBS.LOG", "LOG");
    disk.AddDirectory(root + "/Text/Sub");
  }
  korvash::DosFs fs(disk, map.value(), cwd);

  while (!input.empty()) {
    std::string_view path = take_line();
    auto resolved = fs.Resolve(path);
    (void)fs.FileSize(path);
    if (resolved.is_error()) continue;
    const auto& r = resolved.value();
    if (r.is_null_device) continue;
    const std::string& root = map.value().roots.at(r.drive);
    if (!Inside(r.host_path, root)) std::abort();
    if (r.dos_path.size() < 3 || r.dos_path[0] != r.drive || r.dos_path[1] != ':') std::abort();
    auto back = fs.DosNameOf(r.host_path);
    if (!back) std::abort();
  }
  return 0;
}
