// A MachineHost for tests: files and directories are what the test puts in.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/pc/machine_profile.h"

namespace korvash {

// Answers from two separate maps, so adding a file does not make its name appear in a directory
// listing; the test fills in both where it needs both.
class FakeMachineHost : public MachineHost {
 public:
  ErrorOr<std::string> ReadTextFile(const std::string& path) override {
    auto it = files.find(path);
    // Paths match as exact strings, and an absent one gives ENOENT, while a present but empty
    // entry succeeds.
    if (it == files.end()) return Error::FromErrno(ENOENT, "open " + path);
    return it->second;
  }
  ErrorOr<std::vector<std::string>> ListNames(const std::string& directory) override {
    auto it = directories.find(directory);
    if (it == directories.end()) return Error::FromErrno(ENOENT, "opendir " + directory);
    return it->second;
  }
  std::optional<uint64_t> AddressSpaceLimit() override { return address_space_limit; }

  std::map<std::string, std::string> files;
  std::map<std::string, std::vector<std::string>> directories;
  std::optional<uint64_t> address_space_limit;
};

}  // namespace korvash
