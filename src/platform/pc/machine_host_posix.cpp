// The real MachineHost: /proc and /sys of this system.  Only regular files
// are opened (sysfs and procfs attributes are), so a path that names a
// device, a FIFO or a socket is refused before it is opened and can neither
// block nor wake a device.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/pc/machine_profile.h"
#include "platform/posix/files.h"
#include "platform/posix/processes.h"

namespace korvash {

namespace {

ErrorOr<void> RequireRegular(const struct stat& st, const std::string& path) {
  if (S_ISREG(st.st_mode)) return {};
  return Error::Dos(DosError::kAccessDenied, path + ": not a regular file");
}

class PosixMachineHost : public MachineHost {
 public:
  ErrorOr<std::string> ReadTextFile(const std::string& path) override {
    TRY(RequireRegular(TRY(sys::Stat(path)), path));
    int fd = TRY(sys::Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK));
    auto text = ReadAll(fd, path);
    sys::Close(fd);
    return text;
  }

  ErrorOr<std::vector<std::string>> ListNames(const std::string& directory) override {
    std::vector<std::string> names;
    for (auto& entry : TRY(sys::ListDirectory(directory))) names.push_back(std::move(entry.name));
    return names;
  }

  std::optional<uint64_t> AddressSpaceLimit() override {
    return sys::AddressSpaceLimit().value_or(std::nullopt);
  }

 private:
  static ErrorOr<std::string> ReadAll(int fd, const std::string& path) {
    // The path could have been replaced between the stat and the open.
    TRY(RequireRegular(TRY(sys::Fstat(fd)), path));
    std::string text;
    char buffer[4096];
    for (;;) {
      size_t n = TRY(sys::Read(fd, buffer, sizeof buffer));
      if (n == 0) return text;
      if (text.size() + n > kMaxTextFile) {
        return Error::Dos(DosError::kAccessDenied, path + ": larger than 1 MiB");
      }
      text.append(buffer, n);
    }
  }
};

}  // namespace

std::unique_ptr<MachineHost> MakePosixMachineHost() {
  return std::make_unique<PosixMachineHost>();
}

}  // namespace korvash
