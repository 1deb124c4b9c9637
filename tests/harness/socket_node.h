// A node of the demo host whose console is served on a socket
// (KORVASH_CONSOLE=socket:FOLDER), in a runtime folder of its own, for the
// end-to-end tests of the socket console and of korvash-attach.  What the
// node writes on standard error reaches the harness's terminal.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness/host_fixture.h"
#include "harness/program_run.h"

namespace korvash::testing {

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class SocketNode {
 public:
  // `start`: the node starts at once (else Start() starts it, once the test
  // has put what it wants in the folder).  `env`: more variables.
  explicit SocketNode(int node = 1, LineKind line = LineKind::kRaw,
                      std::map<std::string, std::string> env = {}, bool start = true)
      : host(RemoteHost(node)), node_(node), line_(line), env_(std::move(env)) {
    folder = host.home_dir() + "/run";
    EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
    socket = folder + "/node" + std::to_string(node) + ".sock";
    // A telnet client ends its Enter with CR LF.
    enter = line == LineKind::kTelnet ? "\r\n" : "\r";
    host.SetClockOffset(ClockOffsetFor(2026, 12, 22, 10, 0, 0));
    if (start) Start();
  }

  void Start() {
    RunOptions options;
    options.args = {std::to_string(node_)};
    options.console = "socket:" + folder;
    options.charset = "cp437";
    options.line = node_ == 0 ? LineKind::kUnset : line_;
    options.env = env_;
    options.env["KORVASH_MACHINE"] = WriteMachineFile(host);
    if (env_.count("SHELL")) options.shell = env_["SHELL"];
    run.emplace(host, options);
  }

  // Until the socket is there to connect to.
  bool Served() {
    const auto deadline = std::chrono::steady_clock::now() + kDefaultWait;
    while (!Exists(socket)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      (void)run->Expect(Side::kConsole, "\x01 nothing sends this", std::chrono::milliseconds(20));
    }
    return true;
  }

  // The caller types the password and reaches the prompt.
  void Enter() {
    ASSERT_TRUE(run->Expect(Side::kCaller, "Korvash System Password: "));
    run->Send(Side::kCaller, host.password() + enter);
    ASSERT_TRUE(run->Expect(Side::kCaller, "Korvash:\\>"));
  }
  // The caller types a command line (its echo is waited for).
  void Command(const std::string& line) {
    run->Send(Side::kCaller, line + enter);
    ASSERT_TRUE(run->Expect(Side::kCaller, line));
  }

  // korvash-attach ARGS... at the socket, on a terminal of its own.
  std::unique_ptr<ProgramRun> Attach(const std::vector<std::string>& args = {},
                                     unsigned short rows = 30, unsigned short columns = 100) {
    RunOptions options;
    options.program = {KORVASH_ATTACH_BINARY};
    options.program.insert(options.program.end(), args.begin(), args.end());
    options.program.push_back(socket);
    options.rows = rows;
    options.columns = columns;
    return std::make_unique<ProgramRun>(host, options);
  }

  HostFixture host;
  std::string folder;
  std::string socket;
  std::string enter;
  std::optional<ProgramRun> run;

 private:
  int node_;
  LineKind line_;
  std::map<std::string, std::string> env_;
};

}  // namespace korvash::testing
