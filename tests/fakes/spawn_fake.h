// A Spawner for unit tests: programs are names given by the test, and every
// run is recorded instead of started.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/command/spawn.h"

namespace korvash {

class FakeSpawner final : public Spawner {
 public:
  // Makes `name` findable (on any search path) as the executable `path`.
  void AddProgram(const std::string& name, const std::string& path) { programs_[name] = path; }
  // The exit status the next runs report, or the error they fail with.
  void SetExitStatus(int status) { exit_status_ = status; }
  void SetRunError(Error error) { run_error_ = std::move(error); }

  std::optional<std::string> Find(const std::string& name,
                                  const std::string& search_path) override {
    searches_.push_back({name, search_path});
    auto it = programs_.find(name);
    if (it == programs_.end()) return std::nullopt;
    return it->second;
  }

  ErrorOr<int> Run(const SpawnRequest& request) override {
    runs_.push_back(request);
    if (run_error_) return *run_error_;
    return exit_status_;
  }

  ErrorOr<int> RunOnTerminal(const std::string& program, const std::vector<std::string>& argv,
                             int terminal_fd) override {
    SpawnRequest request{program, argv, ChildStream::Descriptor(terminal_fd),
                         ChildStream::Descriptor(terminal_fd),
                         ChildStream::Descriptor(terminal_fd)};
    terminal_runs_.push_back(request);
    if (run_error_) return *run_error_;
    return exit_status_;
  }

  const std::vector<SpawnRequest>& runs() const { return runs_; }
  void ClearRuns() { runs_.clear(); }
  const std::vector<SpawnRequest>& terminal_runs() const { return terminal_runs_; }
  const std::vector<std::pair<std::string, std::string>>& searches() const { return searches_; }

 private:
  std::map<std::string, std::string> programs_;
  int exit_status_ = 0;
  std::optional<Error> run_error_;
  std::vector<SpawnRequest> runs_;
  std::vector<SpawnRequest> terminal_runs_;
  std::vector<std::pair<std::string, std::string>> searches_;
};

}  // namespace korvash
