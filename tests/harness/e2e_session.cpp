/*
 * Builds a program run from a SessionSetup and drives it by typing on the user's side and matching
 * what comes back. The owning constructor finishes its host first, records before clock, and
 * starts the run last; the sharing one goes straight to the run. Through slices the transcript by
 * the position of the last match, while Until slices it by its size before typing.
 */
#include "harness/e2e_session.h"

#include <fstream>

namespace korvash::testing {

namespace {

HostOptions DemoHost(const SessionSetup& setup) {
  HostOptions demo;
  demo.date = "261222";
  demo.logon_minute = setup.logon_minute;
  // Node 0 leaves both options unset, so the host kit is called without --node and --speed.
  if (setup.node != 0) {
    demo.node = setup.node;
    demo.speed = 28800;
  }
  return demo;
}

RunOptions RunFor(const HostFixture& host, const SessionSetup& setup) {
  RunOptions options;
  options.args = {std::to_string(setup.node)};
  options.charset = "cp437";
  if (setup.node != 0) options.line = setup.line;
  options.shell = setup.shell;
  options.env = setup.env;
  options.open_files = setup.open_files;
  // The setup's machine text wins over a KORVASH_MACHINE path in env, and that path wins over the
  // default file.
  if (setup.machine) {
    const std::string machine = host.home_dir() + "/machine.txt";
    std::ofstream(machine) << *setup.machine;
    options.env["KORVASH_MACHINE"] = machine;
  } else if (!options.env.contains("KORVASH_MACHINE")) {
    options.env["KORVASH_MACHINE"] = WriteMachineFile(host);
  }
  return options;
}

}  // namespace

E2eSession::E2eSession(const SessionSetup& setup)
    : owned_(std::in_place, DemoHost(setup)),
      host(*owned_),
      user_(setup.node == 0 ? kConsole : kCaller) {
  if (!setup.config.empty()) host.SetRecord("MAIN.CFG", 1, setup.config);
  if (!setup.channel.empty()) host.SetRecord("channels.cfg", setup.node, setup.channel);
  if (!setup.caller.empty()) host.SetRecord("DATA/userfile.dat", 1, setup.caller);
  if (setup.prepare) setup.prepare(host);
  // The offset counts from the moment it is computed, so it comes after the host kit runs, whose
  // duration would otherwise show on the program's clock.
  host.SetClockOffset(ClockOffsetFor(2026, 12, 22, setup.hour, setup.minute, setup.second));
  run.emplace(host, RunFor(host, setup));
}

E2eSession::E2eSession(HostFixture& shared, const SessionSetup& setup)
    : host(shared), user_(setup.node == 0 ? kConsole : kCaller) {
  run.emplace(host, RunFor(host, setup));
}

void E2eSession::Enter(const std::string& then) {
  ASSERT_TRUE(Expect(kPasswordPrompt));
  Type(host.password() + "\r");
  ASSERT_TRUE(Expect(std::string(host.password().size(), 'X') + then));
}

void E2eSession::LogIn() {
  ASSERT_NO_FATAL_FAILURE(Enter());
  ASSERT_TRUE(Expect(kPrompt));
  if (user_ != kConsole) {
    ASSERT_TRUE(Expect(kConsole, kPrompt));
  }
}

void E2eSession::Command(const std::string& line, const std::string& then) {
  Type(line + "\r");
  ASSERT_TRUE(Expect(line + then));
}

std::string E2eSession::Through(const std::string& bytes, std::chrono::milliseconds timeout) {
  const std::string& all = run->transcript(user_);
  // The unmatched bytes are the transcript's tail: with 500 received and 20 unmatched, the slice
  // starts at 480.
  const size_t start = all.size() - run->unmatched(user_).size();
  if (!run->Expect(user_, bytes, timeout)) {
    ADD_FAILURE() << "not seen: " << EscapeBytes(bytes)
                  << "\nafter: " << EscapeBytes(run->unmatched(user_));
    return "";
  }
  const std::string& now = run->transcript(user_);
  const size_t end = now.size() - run->unmatched(user_).size();
  return now.substr(start, end - start);
}

std::string E2eSession::Until(const std::string& typed, const std::string& until) {
  const size_t start = run->transcript(user_).size();
  Type(typed);
  if (!run->Expect(user_, until)) {
    ADD_FAILURE() << "no " << EscapeBytes(until) << " after " << EscapeBytes(typed);
    return "";
  }
  // The slice runs to the end of the transcript, so it can hold bytes received after the match.
  return run->transcript(user_).substr(start);
}

}  // namespace korvash::testing
