// scripts/demo.sh as a user runs it, with the binaries of this build: the
// password stays on the screen until Enter, and a remote node on port 0
// names the port it took, where a caller then gets the session, and prints
// the command that attaches to its console, which then shows that session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "harness/attach_node.h"
#include "harness/host_fixture.h"
#include "harness/key_bytes.h"
#include "harness/program_run.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the script through bash by name, so its execute bit does not matter. The arguments go after
// the script path, and the environment points it at this build's folder and at a demo folder in
// the fixture's home.
RunOptions DemoScript(const HostFixture& host, std::vector<std::string> arguments) {
  RunOptions options;
  options.program = {"/bin/bash", std::string(KORVASH_SOURCE_DIR) + "/scripts/demo.sh"};
  options.program.insert(options.program.end(), arguments.begin(), arguments.end());
  options.env["KORVASH_DEMO_BUILD"] = std::filesystem::path(KORVASH_BINARY).parent_path();
  options.env["KORVASH_DEMO_DIR"] = host.home_dir() + "/demo-host";
  return options;
}

// A TCP caller of 127.0.0.1:port.
class TcpCaller {
 public:
  // A constructor cannot return a failure, so the outcome is kept in connected_, which the test
  // asserts before it sends.
  explicit TcpCaller(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ =
        fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TcpCaller() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads until `bytes` has arrived; false at the deadline or the end.
  bool Expect(const std::string& bytes, milliseconds timeout = kDefaultWait) {
    // The deadline is set once, so bytes that trickle in do not lengthen the wait: with 5000 ms
    // allowed and data after 2000, the next poll gets at most 3000.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // received_ is never trimmed, so a text that came earlier is found again at once, and one
    // split over two reads is still found whole.
    while (received_.find(bytes) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{fd_, POLLIN, 0};
      // A poll that times out or is interrupted goes round again, and the check above decides
      // whether time is up.
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

TEST(DemoScript, ANodeOnPortZeroNamesThePortItTookAndKeepsThePasswordReadable) {
  HostFixture host;
  ProgramRun run(host, DemoScript(host, {"--node", "1", "--port", "0"}));
  ASSERT_TRUE(run.Expect(kConsole, "   password: "));
  ASSERT_TRUE(run.Expect(kConsole, "\r\n"));
  // An smatch holds iterators into the string it searched, so the transcript is copied into a
  // named string that outlives the match's use. The same goes for told, whose match is read again
  // when the printed command is run.
  const std::string shown = run.transcript(kConsole);
  std::smatch found;
  ASSERT_TRUE(std::regex_search(shown, found, std::regex("password: ([A-Z]+)\r\n")));
  const std::string password = found[1];
  ASSERT_TRUE(run.Expect(kConsole, "Press Enter to start node 1. "));
  EXPECT_THAT(run.transcript(kConsole), Not(HasSubstr("127.0.0.1 0")));
  EXPECT_THAT(run.transcript(kConsole), HasSubstr("Ctrl-C here ends the wait for the caller"));
  const std::string told = run.transcript(kConsole);
  // Group 1 becomes the path of the attach program and group 2 its argument; the final \r keeps a
  // half-arrived argument from matching.
  std::smatch attach;
  ASSERT_TRUE(
      std::regex_search(told, attach, std::regex("\n +(/[^ ]*korvash-attach) (/[^ \r]+)\r")))
      << EscapeBytes(told);
  // Nothing starts, and nothing clears the password away, before Enter.
  EXPECT_FALSE(run.Expect(kConsole, "listening on", milliseconds(300)));

  run.Send(kConsole, "\r");
  ASSERT_TRUE(run.Expect(kConsole, "korvash: listening on 127.0.0.1:"));
  ASSERT_TRUE(run.Expect(kConsole, "\r\n"));
  const std::string listening = run.transcript(kConsole);
  std::smatch port;
  ASSERT_TRUE(std::regex_search(listening, port,
                                std::regex("\nkorvash: listening on 127\\.0\\.0\\.1:([0-9]+)\r\n")))
      << EscapeBytes(listening);
  const int number = std::stoi(port[1]);
  // Port 0 asks the system to choose, so the line must show the number chosen and not the 0 asked
  // for.
  ASSERT_GT(number, 0);

  TcpCaller caller(number);
  ASSERT_TRUE(caller.connected());
  ASSERT_TRUE(caller.Expect(kPasswordPrompt));
  caller.Send(password + "\r");
  ASSERT_TRUE(caller.Expect("Korvash:\\>"));
  {
    // The printed command, in another terminal, shows the caller's session.
    RunOptions operator_terminal;
    operator_terminal.program = {attach[1], attach[2]};
    operator_terminal.rows = 26;
    ProgramRun console(host, operator_terminal);
    ASSERT_TRUE(ScreenShows(console, 26, 80, -1, "Korvash:\\>"));
    ASSERT_TRUE(ScreenShows(console, 26, 80, 25, "node 1: you hold the keyboard"));
    // Ctrl-] then d leaves the console. The literal is split because in "\x1dd" the second d would
    // be read as part of the hex escape.
    console.Send(kConsole,
                 "\x1d"
                 "d");
    EXPECT_EQ(console.WaitExit(), 0);
  }
  // The caller is still served after the console has gone, so detaching did not end the session.
  caller.Send("exit\r");
  ASSERT_TRUE(caller.Expect("Returning you to Korvash Demo BBS\r\n"));
  EXPECT_EQ(run.WaitExit(milliseconds(8000)), 0);
}

TEST(DemoScript, TheHelpTellsTheDemoAsItIs) {
  HostFixture host;
  ProgramRun run(host, DemoScript(host, {"--help"}));
  EXPECT_EQ(run.WaitExit(), 0);
  const std::string& help = run.transcript(kConsole);
  EXPECT_THAT(help, HasSubstr("Ctrl-C ends the wait"));
  EXPECT_THAT(help, HasSubstr("korvash-attach"));
  EXPECT_THAT(help, HasSubstr("TYPE C:\\LIBRARY\\CALLS.TXT"));
  EXPECT_THAT(help, HasSubstr("KORVASH_DEMO_BUILD=DIR"));
  // Shell code such as this in the output would mean the help runs on past its text into the
  // script.
  EXPECT_THAT(help, Not(HasSubstr("set -euo")));
}

}  // namespace
}  // namespace korvash::testing
