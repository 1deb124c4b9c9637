// One session of the real program for an end-to-end test, on the demo host.
//
// Node 0 is the local console; any other node is a remote one at 28800 bps
// with the caller on the harness's socket pair (raw or telnet).  The demo's
// sysop is logged on at 10:00 on 12-22-2026 and the program's clock shows
// that day; the console's charset is cp437, so that both transcripts hold
// the bytes the program wrote; the machine file fixes the free memory at
// 400000 bytes unless the test gives its own.  The user's side is where the
// session's user types: the console on a local node, the caller's line on a
// remote one.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/host_fixture.h"
#include "harness/key_bytes.h"
#include "harness/program_run.h"

namespace korvash::testing {

struct SessionSetup {
  int node = 0;
  LineKind line = LineKind::kRaw;  // a remote node's line
  int logon_minute = 10 * 60;
  int hour = 10, minute = 0, second = 0;  // the program's clock on 12-22-2026
  // Fields of the host's records, set before the program starts: MAIN.CFG,
  // the node's channels.cfg record and the sysop's user record.
  std::vector<std::string> config = {};
  std::vector<std::string> channel = {};
  std::vector<std::string> caller = {};
  // Anything else to do to the host before the program starts.
  std::function<void(HostFixture&)> prepare = nullptr;
  // The KORVASH_MACHINE file's text; unset: 400000 bytes free.
  std::optional<std::string> machine = std::nullopt;
  std::optional<std::string> shell = std::nullopt;  // SHELL; unset: the fixture's marker shell
  std::map<std::string, std::string> env = {};
  std::optional<unsigned long> open_files = std::nullopt;  // RunOptions::open_files
};

// The setup of a remote node: the demo's sysop on `node` at 28800 bps.
inline SessionSetup RemoteNode(int node = 1) {
  SessionSetup setup;
  setup.node = node;
  return setup;
}

class E2eSession {
 public:
  // A session on a host of its own, made from `setup`.
  explicit E2eSession(const SessionSetup& setup = {});
  // A session on a host that other sessions share: the host is used as it
  // is (the setup's host fields are not applied), the run as `setup` says.
  E2eSession(HostFixture& shared, const SessionSetup& setup = {});
  E2eSession(const E2eSession&) = delete;
  E2eSession& operator=(const E2eSession&) = delete;

  Side user() const { return user_; }

  ::testing::AssertionResult Expect(Side side, const std::string& bytes,
                                    std::chrono::milliseconds timeout = kDefaultWait) {
    return run->Expect(side, bytes, timeout);
  }
  // On the user's side.
  ::testing::AssertionResult Expect(const std::string& bytes,
                                    std::chrono::milliseconds timeout = kDefaultWait) {
    return Expect(user_, bytes, timeout);
  }
  // Typed on the user's side; Key is typed at the console, Send sent by the
  // caller.
  void Type(const std::string& bytes) { run->Send(user_, bytes); }
  void Key(const std::string& bytes) { run->Send(kConsole, bytes); }
  void Send(const std::string& bytes) { run->Send(kCaller, bytes); }

  // The user types the password at its prompt and sees the "X"s, and
  // `then` after them.
  void Enter(const std::string& then = "");
  // Enter, and the command prompt follows on the user's side and on the
  // console (which mirrors a remote session).
  void LogIn();
  // Types a command line and waits for its echo, and `then` after it.
  void Command(const std::string& line, const std::string& then = "");
  // Everything on the user's side from the end of the last match through
  // `bytes` (empty, and a failure, when it does not come).
  std::string Through(const std::string& bytes, std::chrono::milliseconds timeout = kDefaultWait);
  // Types `typed` and waits for `until`: what the user's side received
  // from the moment it was typed.
  std::string Until(const std::string& typed, const std::string& until);
  // Takes in what the program sends until it has been quiet for `quiet`.
  void Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    run->Drain(quiet);
  }
  // What a side received from `from` on (a Size taken before).
  std::string Since(Side side, size_t from) const { return run->transcript(side).substr(from); }
  size_t Size(Side side) const { return run->transcript(side).size(); }

  std::string HostLog() const { return host.ReadHostFile("DATA/BBS.LOG").value_or(""); }
  std::string ShellLog() const { return host.ReadHostFile("DATA/KORVASH.LOG").value_or(""); }

 private:
  std::optional<HostFixture> owned_;

 public:
  HostFixture& host;
  std::optional<ProgramRun> run;

 private:
  Side user_;
};

}  // namespace korvash::testing
