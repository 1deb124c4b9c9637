// The shipped examples (examples/), each tried as the service that would
// run it: a systemd socket unit and service template under
// systemd-socket-activate, an inetd line with the connection on descriptor
// 0, an SSH forced command on a pseudo-terminal as sshd runs it, and a door
// line.  The examples are read from the source tree and only their host
// folder, program path and runtime folder are replaced by the test's; a
// telnet (or terminal) caller logs in, runs DIR and leaves with BYE, and
// where the example serves the console on a socket, korvash-attach watches
// the session meanwhile and the socket is gone after it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "attach_options.h"
#include "harness/attach_node.h"
#include "harness/host_fixture.h"
#include "harness/key_bytes.h"
#include "harness/program_run.h"
#include "harness/telnet_caller.h"
#include "harness/temp_dir.h"

namespace korvash::testing {
namespace {

using std::chrono::milliseconds;
using ::testing::AssertionResult;
using ::testing::HasSubstr;

constexpr char kShippedHost[] = "/srv/bbs";
constexpr char kShippedProgram[] = "/usr/bin/korvash";
// Where the examples put the nodes' console sockets, which is where
// `korvash-attach N` looks.
const std::string kShippedRuntime(attach::kRuntimeFolder);

std::string Example(const std::string& relative) {
  std::ifstream in(std::string(KORVASH_SOURCE_DIR) + "/examples/" + relative, std::ios::binary);
  if (!in) throw std::runtime_error("no example " + relative);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The lines of a file that are neither empty nor comments.
std::vector<std::string> Settings(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The test's runtime folder, as the examples want it: only its user may
// enter.
std::string RuntimeFolder(const HostFixture& host) {
  const std::string folder = host.home_dir() + "/run";
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

// The example as it would run on the test's host.
std::string OnTestHost(const std::string& text, const HostFixture& host) {
  return ReplaceAll(
      ReplaceAll(ReplaceAll(text, kShippedHost, host.host_dir()), kShippedProgram, KORVASH_BINARY),
      kShippedRuntime, RuntimeFolder(host));
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// korvash-attach --watch at node 1's socket in the runtime folder, on a
// terminal of its own: it shows the session's prompt, and detaches.
::testing::AssertionResult WatchNodeOne(const HostFixture& host) {
  const std::string socket = RuntimeFolder(host) + "/node1.sock";
  if (!Exists(socket)) return ::testing::AssertionFailure() << "no socket at " << socket;
  RunOptions options;
  options.program = {KORVASH_ATTACH_BINARY, "--watch", socket};
  options.rows = 26;
  ProgramRun watcher(host, options);
  auto shown = ScreenShows(watcher, 26, 80, -1, "Korvash:\\>");
  if (!shown) return shown;
  watcher.Send(Side::kConsole,
               "\x1d"
               "d");
  if (watcher.WaitExit() != 0) return ::testing::AssertionFailure() << "the watcher did not end";
  return ::testing::AssertionSuccess();
}

// The socket goes with the session.
::testing::AssertionResult SocketGone(const HostFixture& host, milliseconds timeout) {
  const std::string socket = RuntimeFolder(host) + "/node1.sock";
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Exists(socket)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return ::testing::AssertionFailure() << socket << " is still there";
    }
    ::poll(nullptr, 0, 20);
  }
  return ::testing::AssertionSuccess();
}

HostOptions NodeOneHost() {
  HostOptions demo;
  demo.node = 1;
  demo.speed = 28800;
  return demo;
}

// What the services add to the examples' own settings, so that nothing of
// the machine is touched: the fixture's home, clock file, reboot command and
// shell.
std::vector<std::string> TestEnvironment(const HostFixture& host) {
  return {"PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + host.home_dir(),
          "LANG=C.UTF-8",
          "KORVASH_CLOCK_FILE=" + host.clock_file(),
          "KORVASH_REBOOT=" + host.reboot_command(),
          "SHELL=" + host.shell_program()};
}

// A service process in a process group of its own, killed with the group
// and reaped when the test is done with it.
class Service {
 public:
  // `descriptors`: (from, to) pairs dup2'ed in the child; `capture`: the
  // child's standard error comes to stderr_fd().
  Service(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& directory, const std::vector<std::pair<int, int>>& descriptors,
          bool capture) {
    int err[2] = {-1, -1};
    if (capture && ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> args, vars;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) vars.push_back(const_cast<char*>(e.c_str()));
    vars.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int null_fd = ::open("/dev/null", O_RDWR);
      for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
      if (capture) ::dup2(err[1], 2);
      for (const auto& [from, to] : descriptors) ::dup2(from, to);
      if (::chdir(directory.c_str()) != 0) _exit(126);
      ::execve(args[0], args.data(), vars.data());
      _exit(127);
    }
    ::setpgid(pid_, pid_);
    if (capture) {
      ::close(err[1]);
      err_ = err[0];
    }
  }
  ~Service() {
    ::kill(-pid_, SIGKILL);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (err_ >= 0) ::close(err_);
  }

  // Reads standard error until it holds `text`.
  AssertionResult ExpectError(const std::string& text, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (errors_.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      struct pollfd p = {err_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return ::testing::AssertionFailure() << "standard error so far: " << errors_;
      }
      char buffer[4096];
      const ssize_t n = ::read(err_, buffer, sizeof buffer);
      if (n <= 0) return ::testing::AssertionFailure() << "standard error closed: " << errors_;
      errors_.append(buffer, static_cast<size_t>(n));
    }
    return ::testing::AssertionSuccess();
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
  std::string errors_;
};

// The caller's part: the password, DIR of drive C with its pause, then BYE,
// after which the program hangs up.
struct Dialogue {
  std::function<AssertionResult(const std::string&)> expect;
  std::function<void(const std::string&)> send;
};

// With `watch`, node 1's console is watched once the caller is in.
void LogInListAndSayBye(const Dialogue& d, const HostFixture& host, bool watch = false) {
  ASSERT_TRUE(d.expect(kPasswordPrompt));
  d.send(host.password() + "\r");
  ASSERT_TRUE(d.expect("Korvash:\\>"));
  if (watch) {
    ASSERT_TRUE(WatchNodeOne(host));
  }
  d.send("dir\r");
  ASSERT_TRUE(d.expect("full pathname"));
  d.send("C:\\\r");
  ASSERT_TRUE(d.expect("SYSPATHS CFG"));
  ASSERT_TRUE(d.expect("bytes free"));
  ASSERT_TRUE(d.expect("[Press any key]"));
  d.send(" ");
  ASSERT_TRUE(d.expect("Korvash:\\>"));
  d.send("bye\r");
  ASSERT_TRUE(d.expect("Thank you for using Korvash"));
}

Dialogue Over(TelnetCaller& caller) {
  return {[&caller](const std::string& text) { return caller.Expect(text); },
          [&caller](const std::string& bytes) { caller.Send(bytes); }};
}

// A systemd command line split as systemd splits it: blanks separate,
// single and double quotes group, $$ is one $.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (char c : line) {
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else {
        word += c;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == ' ') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  for (std::string& w : words) w = ReplaceAll(w, "$$", "$");
  return words;
}

// The value of `key=` in a unit file (the last one given), or of every one.
std::vector<std::string> UnitValues(const std::string& unit, const std::string& key) {
  std::vector<std::string> values;
  for (const std::string& line : Settings(unit)) {
    if (line.rfind(key + "=", 0) == 0) values.push_back(line.substr(key.size() + 1));
  }
  return values;
}

TEST(ServiceExamples, TheSystemdUnitsCheckCleanAndServeANodePerPort) {
  const std::string socket_unit = Example("systemd/korvash@.socket");
  const std::string service_unit = Example("systemd/korvash@.service");

  // systemd itself finds nothing wrong with them.
  TempDir units;
  std::ofstream(units.Join("korvash@.socket")) << socket_unit;
  std::ofstream(units.Join("korvash@.service")) << service_unit;
  ToolResult verified = RunTool({"/usr/bin/systemd-analyze", "verify", "--man=no",
                                 units.Join("korvash@1.socket"), units.Join("korvash@1.service")},
                                units.path());
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_EQ(verified.err, "");

  // Node 1's socket: port 2301, the descriptor named 1, one connection per
  // instance, each handed over (Accept=yes).
  const std::string node = "1";
  auto instance = [&](const std::string& value) { return ReplaceAll(value, "%i", node); };
  ASSERT_EQ(UnitValues(socket_unit, "ListenStream").size(), 1u);
  EXPECT_EQ(instance(UnitValues(socket_unit, "ListenStream")[0]), "2301");
  EXPECT_EQ(UnitValues(socket_unit, "Accept"), std::vector<std::string>{"yes"});
  ASSERT_EQ(UnitValues(socket_unit, "FileDescriptorName").size(), 1u);
  const std::string fd_name = instance(UnitValues(socket_unit, "FileDescriptorName")[0]);

  // The console on a socket in a runtime folder of the service's own, kept
  // for the other nodes when one session ends; the folder is where
  // `korvash-attach N` looks.
  EXPECT_EQ(UnitValues(service_unit, "RuntimeDirectory"), std::vector<std::string>{"korvash"});
  EXPECT_EQ(UnitValues(service_unit, "RuntimeDirectoryMode"), std::vector<std::string>{"0700"});
  EXPECT_EQ(UnitValues(service_unit, "RuntimeDirectoryPreserve"), std::vector<std::string>{"yes"});
  EXPECT_EQ("/run/korvash", kShippedRuntime);
  EXPECT_THAT(UnitValues(service_unit, "Environment"),
              ::testing::Contains("KORVASH_CONSOLE=socket:" + kShippedRuntime));

  // The service's command line and settings, run by systemd's own tool for
  // trying socket activation, on a free port of the loopback.
  HostFixture host(NodeOneHost());
  const std::string service = OnTestHost(service_unit, host);
  ASSERT_EQ(UnitValues(service, "WorkingDirectory"), std::vector<std::string>{host.host_dir()});
  ASSERT_EQ(UnitValues(service, "ExecStart").size(), 1u);
  const int port = FreeLocalPort();
  std::vector<std::string> argv = {"/usr/bin/systemd-socket-activate",
                                   "--listen=127.0.0.1:" + std::to_string(port), "--accept",
                                   "--fdname=" + fd_name};
  for (const std::string& variable : UnitValues(service, "Environment")) {
    argv.push_back("--setenv=" + variable);
  }
  for (const std::string& word : SplitCommandLine(UnitValues(service, "ExecStart")[0])) {
    argv.push_back(word);
  }
  Service activator(argv, TestEnvironment(host), UnitValues(service, "WorkingDirectory")[0], {},
                    true);
  ASSERT_TRUE(activator.ExpectError("Listening on", milliseconds(10000)));

  TelnetCaller caller = TelnetCaller::Connect(port);
  LogInListAndSayBye(Over(caller), host, true);
  EXPECT_TRUE(caller.ExpectClosed());
  EXPECT_TRUE(SocketGone(host, milliseconds(5000)));
  EXPECT_THAT(host.ReadHostFile("DATA/BBS.LOG").value_or(""),
              HasSubstr("CH 1 Reed Calloway entered Korvash"));
}

TEST(ServiceExamples, TheInetdLineTakesItsCallerOnDescriptorZero) {
  const std::vector<std::string> lines = Settings(Example("inetd/inetd.conf"));
  ASSERT_EQ(lines.size(), 1u);
  HostFixture host(NodeOneHost());
  std::vector<std::string> fields;
  std::istringstream in(OnTestHost(lines[0], host));
  for (std::string field; in >> field;) fields.push_back(field);
  ASSERT_GE(fields.size(), 7u);
  EXPECT_EQ(fields[0], "2301");
  EXPECT_EQ((std::vector<std::string>(fields.begin() + 1, fields.begin() + 4)),
            (std::vector<std::string>{"stream", "tcp", "nowait"}));

  // What inetd does for each connection: accept it and start the server
  // program with the connection as descriptors 0, 1 and 2, in /.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  TelnetCaller caller = TelnetCaller::Connect(ntohs(address.sin_port));
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ASSERT_GE(connection, 0);

  std::vector<std::string> argv(fields.begin() + 6, fields.end());
  argv[0] = fields[5];  // the program; the line's next field is its argv[0]
  Service inetd(argv, TestEnvironment(host), "/",
                {{connection, 0}, {connection, 1}, {connection, 2}}, false);
  ::close(connection);
  LogInListAndSayBye(Over(caller), host, true);
  EXPECT_TRUE(caller.ExpectClosed());
  EXPECT_TRUE(SocketGone(host, milliseconds(5000)));
}

TEST(ServiceExamples, TheSshForcedCommandServesTheSessionsTerminal) {
  const std::vector<std::string> lines = Settings(Example("ssh/authorized_keys"));
  ASSERT_EQ(lines.size(), 1u);
  const std::string marker = "command=\"";
  const size_t start = lines[0].find(marker);
  ASSERT_NE(start, std::string::npos);
  const size_t end = lines[0].find('"', start + marker.size());
  ASSERT_NE(end, std::string::npos);
  EXPECT_THAT(lines[0].substr(0, start), HasSubstr("pty"));
  HostFixture host(NodeOneHost());
  const std::string command =
      OnTestHost(lines[0].substr(start + marker.size(), end - start - marker.size()), host);

  // sshd runs the forced command with the user's shell, on the session's
  // pseudo-terminal, which is also the controlling terminal.
  RunOptions options;
  options.program = {"/bin/sh", "-c", command};
  options.console.reset();
  ProgramRun run(host, options);
  Dialogue d{[&run](const std::string& text) { return run.Expect(Side::kConsole, text); },
             [&run](const std::string& bytes) { run.Send(Side::kConsole, bytes); }};
  LogInListAndSayBye(d, host, true);
  EXPECT_EQ(run.WaitExit(milliseconds(10000)), 0);
  EXPECT_TRUE(SocketGone(host, milliseconds(5000)));
  // The terminal was the caller's line: the caller's DIR went through it.
  EXPECT_THAT(run.transcript(Side::kConsole), HasSubstr("Directory of C:\\"));
}

TEST(ServiceExamples, TheDoorLineTakesTheBbssCallerSocket) {
  const std::vector<std::string> lines = Settings(Example("door/door.txt"));
  ASSERT_EQ(lines.size(), 1u);
  HostFixture host(NodeOneHost());
  // The BBS fills in the socket's descriptor (3 in the harness) and the node.
  const std::string command =
      ReplaceAll(ReplaceAll(OnTestHost(lines[0], host), "%H", "3"), "%#", "1");
  RunOptions options;
  options.program = {"/bin/sh", "-c", command};
  ProgramRun run(host, options);
  Dialogue d{[&run](const std::string& text) { return run.Expect(Side::kCaller, text); },
             [&run](const std::string& bytes) { run.Send(Side::kCaller, bytes); }};
  LogInListAndSayBye(d, host);
  EXPECT_EQ(run.WaitExit(milliseconds(10000)), 0);
  // A telnet server: the caller was offered binary transmission.
  EXPECT_THAT(run.transcript(Side::kCaller), HasSubstr("\xFF\xFB\x00"));
}

// DOOR32.SYS: the BBS writes the drop file with the caller's socket as its
// handle (descriptor 3 in the harness) and the node on its last line.
TEST(ServiceExamples, TheDoor32LineTakesTheLineTheDropFileNames) {
  const std::vector<std::string> lines = Settings(Example("door/door32.txt"));
  ASSERT_EQ(lines.size(), 1u);
  HostFixture host(NodeOneHost());
  {
    std::ofstream drop(host.home_dir() + "/door32.sys", std::ios::binary);
    drop << "2\r\n3\r\n38400\r\nA BBS\r\n1\r\nReed Calloway\r\nReed\r\n255\r\n60\r\n1\r\n1\r\n";
  }
  const std::string command = ReplaceAll(OnTestHost(lines[0], host), "DROPDIR", host.home_dir());
  RunOptions options;
  options.program = {"/bin/sh", "-c", command};
  ProgramRun run(host, options);
  Dialogue d{[&run](const std::string& text) { return run.Expect(Side::kCaller, text); },
             [&run](const std::string& bytes) { run.Send(Side::kCaller, bytes); }};
  LogInListAndSayBye(d, host);
  EXPECT_EQ(run.WaitExit(milliseconds(10000)), 0);
  EXPECT_THAT(run.transcript(Side::kCaller),
              HasSubstr("\xFF\xFB\x00"));  // telnet, as comm type 2 says
}

// Standard input and output: the BBS relays the caller's plain bytes.
TEST(ServiceExamples, TheStdioDoorLineServesTheCallerOnStandardInputAndOutput) {
  const std::vector<std::string> lines = Settings(Example("door/stdio.txt"));
  ASSERT_EQ(lines.size(), 1u);
  HostFixture host(NodeOneHost());
  const std::string command = ReplaceAll(OnTestHost(lines[0], host), "%#", "1");
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  TelnetCaller caller(pair[0]);
  std::vector<std::string> env = TestEnvironment(host);
  Service door({"/bin/sh", "-c", command}, env, "/", {{pair[1], 0}, {pair[1], 1}}, false);
  ::close(pair[1]);
  LogInListAndSayBye(Over(caller), host);
  EXPECT_TRUE(caller.ExpectClosed());
}

}  // namespace
}  // namespace korvash::testing
