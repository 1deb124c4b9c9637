/*
 * Makes a throwaway host in a temporary folder and lets a test change it, read it and compare it.
 * The constructor lays out the paths, writes the marker shell and the clock file, and then runs
 * the host kit, whose printed assignments supply the sysop and password. SetRecord runs the same
 * tool, and both go through RunTool, which gathers the two output streams under one deadline.
 * Snapshots hold the contents of the host folder alone, so changes to the clock or marker files
 * beside it do not show.
 */
#include "harness/host_fixture.h"

#include <time.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "harness/file_bytes.h"
#include "platform/posix/files.h"
#include "platform/posix/processes.h"

namespace korvash::testing {

double ClockOffsetFor(int year, int month, int day, int hour, int minute, int second) {
  struct tm wanted = {};
  wanted.tm_year = year - 1900;
  wanted.tm_mon = month - 1;
  wanted.tm_mday = day;
  wanted.tm_hour = hour;
  wanted.tm_min = minute;
  wanted.tm_sec = second;
  // A negative value lets mktime work out whether daylight saving applies on that date.
  wanted.tm_isdst = -1;
  const time_t at = mktime(&wanted);
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  // The result keeps fractions of a second: a wanted time of 1600 at a system time of 1000.25
  // gives 599.75, and a wanted time in the past gives a negative offset.
  return static_cast<double>(at) - (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9);
}

namespace {

namespace fs = std::filesystem;

// Single quotes for /bin/sh: the text stays one word whatever it holds.
std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so a quote ends the quoted text, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folds ASCII letters only, whatever the locale; other bytes must match exactly.
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// "key = value" lines as the host kit prints them.
std::map<std::string, std::string> ReadAssignments(const std::string& text) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline still counts; start then passes the end of the text and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    // The first separator splits the line, so "a = b = c" gives the key "a" and the value "b = c".
    // Lines without one are skipped, and a repeated key keeps its last value.
    size_t equals = line.find(" = ");
    if (equals == std::string::npos) continue;
    values[line.substr(0, equals)] = line.substr(equals + 3);
  }
  return values;
}

std::string Describe(const std::vector<std::string>& argv, const ToolResult& result) {
  std::string text;
  for (const auto& arg : argv) text += arg + " ";
  text += "ended with " + std::to_string(result.status) + "; output: " + result.out +
          "; errors: " + result.err;
  return text;
}

}  // namespace

std::vector<std::string> SnapshotChanges(const HostSnapshot& before, const HostSnapshot& after) {
  std::vector<std::string> changes;
  // This pass covers the names in the old snapshot and the next one the names only in the new, so
  // a name is listed at most once.
  for (const auto& [name, contents] : before) {
    auto now = after.find(name);
    if (now == after.end()) {
      changes.push_back("removed " + name);
    } else if (now->second != contents) {
      changes.push_back("changed " + name);
    }
  }
  for (const auto& [name, contents] : after) {
    if (!before.count(name)) changes.push_back("new " + name);
  }
  return changes;
}

ToolResult RunTool(const std::vector<std::string>& argv, const std::string& directory) {
  ToolResult result;
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps these descriptors out of other programs, where a stray write end would
  // hold off the end of file.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  auto null_fd = sys::Open("/dev/null", O_RDONLY);
  if (null_fd.is_error()) throw std::runtime_error(null_fd.error().message());

  // The tool runs through /bin/sh only to enter the directory: the words are
  // passed as positional parameters, never as shell text.
  std::vector<std::string> shell_argv = {"sh", "-c", "cd \"$1\" && shift && exec \"$@\"", "sh",
                                         directory};
  // For directory /d and argv {tool, a}, $1 is /d and the shift leaves "tool a" to exec. If cd
  // fails, the tool does not run and the shell's failure status comes back instead.
  shell_argv.insert(shell_argv.end(), argv.begin(), argv.end());
  auto pid = sys::Spawn("/bin/sh", shell_argv, {null_fd.value(), out_pipe[1], err_pipe[1]},
                        /*new_session=*/true);
  // The child has its own copies by now. A write end still open here would keep the loop below
  // from ever seeing the end of file.
  sys::Close(null_fd.value());
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid.is_error()) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error(pid.error().message());
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<struct pollfd> fds = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[] = {&result.out, &result.err};
  bool timed_out = false;
  // Both pipes are drained together, since a tool blocked on one full pipe would never finish
  // writing the other.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    auto ready = sys::Poll(fds, static_cast<int>(left.count()));
    if (ready.is_error()) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      auto n = sys::Read(fds[i].fd, buffer, sizeof buffer);
      if (n.is_error() || n.value() == 0) {
        ::close(fds[i].fd);
        // poll ignores a negative descriptor, so the other stream is still watched; the loop ends
        // when both are -1.
        fds[i].fd = -1;
      } else {
        sinks[i]->append(buffer, n.value());
      }
    }
  }
  for (auto& f : fds) {
    if (f.fd >= 0) ::close(f.fd);
  }
  // The tool leads its own session and so its own process group; the negative pid reaches the
  // programs it started as well. The kill precedes the wait, which would otherwise block on a tool
  // that is still running.
  if (timed_out) (void)sys::Kill(-pid.value(), SIGKILL);
  auto status = sys::WaitForChild(pid.value());
  if (status.is_error()) throw std::runtime_error(status.error().message());
  int s = status.value();
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  if (timed_out) result.err += "\n(killed after 30 seconds)";
  return result;
}

HostFixture::HostFixture(HostOptions options) {
  host_dir_ = temp_.Join("host");
  home_dir_ = temp_.Join("home");
  clock_file_ = temp_.Join("clock");
  reboot_marker_ = temp_.Join("rebooted");
  shell_marker_ = temp_.Join("shell-ran");
  shell_program_ = temp_.Join("bin/shell");
  for (const auto& dir : {host_dir_, home_dir_, temp_.Join("bin")}) fs::create_directory(dir);

  WriteWhole(shell_program_, "#!/bin/sh\necho shell >> " + ShellQuote(shell_marker_) + "\n");
  fs::permissions(shell_program_, fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  SetClockOffset(0);

  // Without the demo the host folder stays empty, and so do the sysop and password.
  if (!options.demo) return;
  std::vector<std::string> argv = {KORVASH_HOSTKIT_BINARY, "demo", host_dir_};
  if (options.password) argv.insert(argv.end(), {"--password", *options.password});
  if (options.date) argv.insert(argv.end(), {"--date", *options.date});
  if (options.logon_minute) {
    argv.insert(argv.end(), {"--logon-minute", std::to_string(*options.logon_minute)});
  }
  if (options.node) argv.insert(argv.end(), {"--node", std::to_string(*options.node)});
  if (options.speed) argv.insert(argv.end(), {"--speed", std::to_string(*options.speed)});
  ToolResult made = RunTool(argv, temp_.path());
  if (made.status != 0) throw std::runtime_error("host kit failed: " + Describe(argv, made));
  auto values = ReadAssignments(made.out);
  // A missing "host" line reads as an empty string here, so it fails the comparison too.
  if (values["host"] != host_dir_) {
    throw std::runtime_error("host kit did not report the host folder: " + Describe(argv, made));
  }
  if (!values.count("sysop") || !values.count("password")) {
    throw std::runtime_error("host kit did not report the sysop and password: " +
                             Describe(argv, made));
  }
  sysop_ = values["sysop"];
  password_ = values["password"];
}

std::string HostFixture::reboot_command() const {
  return "echo reboot >> " + ShellQuote(reboot_marker_);
}

bool HostFixture::rebooted() const {
  return fs::exists(reboot_marker_);
}

bool HostFixture::shell_ran() const {
  return fs::exists(shell_marker_);
}

void HostFixture::SetClockOffset(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f\n", seconds);
  const std::string fresh = clock_file_ + ".new";
  WriteWhole(fresh, text);
  // The rename replaces the old file in one step, so a reader finds the old text or the new, never
  // a half-written one.
  fs::rename(fresh, clock_file_);
  // Kept only once the file is in place, so that AdvanceClock adds to the last offset written.
  clock_offset_ = seconds;
}

void HostFixture::SetRecord(const std::string& file, int record,
                            const std::vector<std::string>& fields) {
  std::vector<std::string> argv = {KORVASH_HOSTKIT_BINARY, "set", host_dir_ + "/" + file,
                                   "--record", std::to_string(record)};
  argv.insert(argv.end(), fields.begin(), fields.end());
  ToolResult set = RunTool(argv, host_dir_);
  if (set.status != 0) throw std::runtime_error("host kit failed: " + Describe(argv, set));
}

std::optional<std::string> HostFixture::ReadHostFile(const std::string& relative) const {
  fs::path path = host_dir_;
  size_t start = 0;
  // "DATA/BBS.LOG" is looked up as DATA, then BBS.LOG inside it. Empty parts, as from a doubled or
  // trailing slash, are skipped.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    // An exact name wins over one that differs in case.
    if (fs::exists(path / part)) {
      path /= part;
      continue;
    }
    std::error_code error;
    fs::path found;
    // With an error code the iterator does not throw when path is no readable folder; the range is
    // empty and the lookup gives none.
    for (const auto& entry : fs::directory_iterator(path, error)) {
      if (SameIgnoringCase(entry.path().filename().string(), part)) {
        found = entry.path();
        break;
      }
    }
    if (found.empty()) return std::nullopt;
    path = found;
  }
  // A path that ends at a folder gives none, as does an empty one, which stands for the host
  // folder itself.
  if (!fs::is_regular_file(path)) return std::nullopt;
  return ReadWhole(path);
}

HostSnapshot HostFixture::Snapshot() const {
  HostSnapshot files;
  for (const auto& entry : fs::recursive_directory_iterator(host_dir_)) {
    std::string name = fs::relative(entry.path(), host_dir_).string();
    if (entry.is_directory()) {
      // The slash tells a folder from a file and lets an empty folder show up in a comparison.
      files[name + "/"] = "";
    } else {
      files[name] = ReadWhole(entry.path().string());
    }
  }
  return files;
}

std::string WriteMachineFile(const HostFixture& host) {
  const std::string machine = host.home_dir() + "/machine.txt";
  // The unnamed stream closes at the end of this statement, so the text is written out before the
  // path is returned.
  std::ofstream(machine) << "free_memory = 400000\n";
  return machine;
}

}  // namespace korvash::testing
