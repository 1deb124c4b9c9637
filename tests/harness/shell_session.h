// A session at the shell's prompt for the shell's unit tests: the demo
// host's layout on the fake disk (control.dat with the node's record), a
// local caller with time to spare, on a plain terminal unless a test says
// otherwise.
#pragma once

#include <deque>
#include <functional>
#include <string>

#include "fakes/fake_session.h"
#include "host/records.h"
#include "term/session_end.h"

namespace korvash::testing {

class ShellSession : public FakeSession {
 public:
  ShellSession() {
    for (const char* folder : {"/host/KORVASH", "/host/DATA", "/host/CTL"}) {
      disk.AddDirectory(folder);
    }
    s.MainDir = "C:\\KORVASH\\";
    s.DataDir = "C:\\DATA\\";
    s.ControlDir = "C:\\CTL\\";
    s.TextDir = "C:\\";
    s.ShellVersion = "2.13";
    s.HostConfig = HostConfig::New();
    s.HostConfig.SetSystemName("Korvash Demo BBS");
    s.HostConfig.SetPauseText("[More]");
    s.HostConfig.SetIdleLimit(300);
    s.HostConfig.SetNodeCount(4);
    s.UserRecord = UserRecord::New();
    s.UserRecord.SetUserName("Reed Calloway");
    s.UserRecord.SetRuleColour(7);
    s.NodeNumber = 0;
    s.GraphicsMode = 0;
    s.PageLength = 0;
    // Logged on five minutes ago (the clock shows 10:00), an hour allowed.
    s.NodeLogon = 10 * 60 - 5;
    s.TimeAllowed = 60;
    NodeRecord node = NodeRecord::New();
    node.SetNodeActivity("Main menu");
    for (int record = 1; record <= 5; ++record) WriteRecord("CTL/control.dat", record, node);
    machine.free_memory = 123456;
    // Keys are typed when the program waits for them (typed ahead, the
    // output's stop-key check would take them); once the script has run
    // out, nobody types for ever and the console hangs up.
    waiter.on_wait = [this](Waiter::TimePoint) {
      if (!console.keys.empty()) return false;
      if (!script.empty()) {
        Press(script.front());
        script.pop_front();
        return true;
      }
      if (++idle_waits > 200) console.gone = true;
      return false;
    };
  }

  // Runs `body` until the program ends; the exit status (-1: it did not end).
  int RunToEnd(const std::function<void()>& body) {
    try {
      body();
    } catch (const ProgramEnd& end) {
      return end.status;
    }
    return -1;
  }

  std::string ShellLogText() const { return ReadFile("DATA/KORVASH.LOG"); }
  std::string HostLogText() const { return ReadFile("DATA/BBS.LOG"); }

  // What is typed at each wait for a key, one entry per wait.
  std::deque<std::string> script;
  int idle_waits = 0;
};

}  // namespace korvash::testing
