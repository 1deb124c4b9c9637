// Download throughput: a ZModem transfer of a file of random bytes (10 MB
// by default) through the program to Debian's `rz` at the caller's end of
// the socket pair, beside `sz` straight to `rz` over a socket pair of the
// same kind in the same run.  On the raw line rz has the caller's socket
// itself; on the telnet line it sits behind a telnet client of the bench
// (255 doubled towards the program, IAC IAC undone on the way back).  The
// figures to reach: at least 0.8 of the direct rate on the raw line and 0.5
// on the telnet line (medians of the runs).  Both sides run sz with the
// same options ("sz -b -q"); the demo host's template ("sz -b", which
// reports its progress on the operator's console) is measured on the raw
// line as well, for the cost of those reports.
//
//   download_bench [--megabytes N] [--runs N]     (defaults 10 and 5)
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <random>

#include "remote_bench.h"

using namespace korvash;
using namespace korvash::bench;

namespace {

constexpr char kReady[] = "Ready to Send File(s) (Ctrl-X to Cancel)\r\n";

struct Figures {
  std::vector<double> rates;  // bytes per second
  double Min() const { return *std::min_element(rates.begin(), rates.end()); }
  double Max() const { return *std::max_element(rates.begin(), rates.end()); }
  double Median() const {
    std::vector<double> sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

pid_t Start(const std::vector<std::string>& argv, int stdio, const std::string& directory) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(stdio, 0);
    dup2(stdio, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// sz straight to rz; seconds, or a negative number when it failed.
double Direct(const std::string& file, const std::string& into) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const auto start = Clock::now();
  pid_t sender = Start({"sz", "-b", "-q", file}, pair[0], into);
  pid_t receiver = Start({"rz", "-b", "-y", "-q"}, pair[1], into);
  close(pair[0]);
  close(pair[1]);
  const int sent = Reap(sender);
  const int received = Reap(receiver);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return sent == 0 && received == 0 ? seconds : -1;
}

// The telnet client's side: the server's stream with its commands taken
// out; `state` carries an IAC or a command across reads.
void TelnetDecode(const char* in, size_t n, std::string& out, int& state) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = static_cast<uint8_t>(in[i]);
    if (state == 2) {
      state = 0;
    } else if (state == 1) {
      state = b == 0xFF ? (out += '\xff', 0) : (b >= 251 && b <= 254) ? 2 : 0;
    } else if (b == 0xFF) {
      state = 1;
    } else {
      out += static_cast<char>(b);
    }
  }
}

// rz at the caller's end of the session's line until it ends, with the
// console read meanwhile; seconds, or a negative number when it failed.
double ThroughKorvash(RemoteChild& remote, bool telnet, const std::string& into) {
  const auto start = Clock::now();
  int pair[2] = {-1, -1};
  pid_t receiver;
  if (!telnet) {
    receiver = Start({"rz", "-b", "-y", "-q"}, remote.caller, into);
  } else {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    receiver = Start({"rz", "-b", "-y", "-q"}, pair[1], into);
    close(pair[1]);
    fcntl(pair[0], F_SETFL, O_NONBLOCK);
    fcntl(remote.caller, F_SETFL, O_NONBLOCK);
  }
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, receiver, 0));
  std::string to_rz, to_korvash;
  int state = 0;
  char buffer[65536];
  for (;;) {
    std::vector<struct pollfd> fds{{ended, POLLIN, 0}, {remote.child.master, POLLIN, 0}};
    if (telnet) {
      fds.push_back(
          {remote.caller, static_cast<short>(POLLIN | (to_korvash.empty() ? 0 : POLLOUT)), 0});
      fds.push_back({pair[0], static_cast<short>(POLLIN | (to_rz.empty() ? 0 : POLLOUT)), 0});
    }
    if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) (void)!read(remote.child.master, buffer, sizeof buffer);
    if (!telnet) continue;
    if (fds[2].revents & POLLIN) {
      ssize_t n = read(remote.caller, buffer, sizeof buffer);
      if (n > 0) TelnetDecode(buffer, static_cast<size_t>(n), to_rz, state);
    }
    if (fds[3].revents & POLLIN) {
      ssize_t n = read(pair[0], buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        to_korvash += buffer[i];
        if (buffer[i] == '\xff') to_korvash += '\xff';
      }
    }
    if (!to_rz.empty()) {
      ssize_t n = write(pair[0], to_rz.data(), to_rz.size());
      if (n > 0) to_rz.erase(0, static_cast<size_t>(n));
    }
    if (!to_korvash.empty()) {
      ssize_t n = write(remote.caller, to_korvash.data(), to_korvash.size());
      if (n > 0) to_korvash.erase(0, static_cast<size_t>(n));
    }
  }
  const int status = Reap(receiver);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(ended);
  if (telnet) {
    close(pair[0]);
    fcntl(remote.caller, F_SETFL, 0);
  }
  return status == 0 ? seconds : -1;
}

bool SameFile(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(x), {}) ==
         std::string(std::istreambuf_iterator<char>(y), {});
}

void Print(const char* name, const Figures& f) {
  std::printf("%-26s %7.1f / %7.1f / %7.1f MB/s (min / median / max)\n", name, f.Min() / 1e6,
              f.Median() / 1e6, f.Max() / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = Option(argc, argv, "--megabytes", 10);
  const long runs = Option(argc, argv, "--runs", 5);
  if (megabytes <= 0 || runs <= 0) {
    std::fprintf(stderr, "download_bench: --megabytes and --runs want positive numbers\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  testing::HostFixture host(RemoteHost());
  host.SetRecord("DATA/userfile.dat", 1, {"GraphicsMode=0", "PageLength=0"});
  const std::string file = host.host_dir() + "/FILES/BIG.BIN";
  const size_t size = static_cast<size_t>(megabytes) * 1000 * 1000;
  {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    std::ofstream(file, std::ios::binary) << bytes;
  }
  const std::string into = host.home_dir() + "/received";
  mkdir(into.c_str(), 0700);
  const std::string received = into + "/BIG.BIN";

  struct Line {
    const char* kind;
    const char* command;
    Figures figures;
  };
  Line lines[] = {
      {"fd", "sz -b -q %3", {}}, {"telnet-fd", "sz -b -q %3", {}}, {"fd", "sz -b %3", {}}};
  Figures direct;
  for (Line& line : lines) {
    const char* kind = line.kind;
    const bool is_telnet = std::string_view(kind) == "telnet-fd";
    host.SetRecord("download.cfg", 1, {std::string("ProtocolCommand=") + line.command});
    RemoteChild remote = SpawnRemote(host, kind);
    std::string seen;
    if (!EnterRemote(remote, host, seen)) {
      std::fprintf(stderr, "download_bench: no prompt on the %s line\n", kind);
      return 1;
    }
    if (is_telnet) WriteAll(remote.caller, std::string("\xff\xfb\x00\xff\xfd\x00", 6));
    for (long run = 0; run < runs; ++run) {
      seen.clear();
      WriteAll(remote.caller, "download c:\\files\\big.bin\r");
      if (!CallerReadUntil(remote, seen,
                           "[Enter=Zmodem]: ", Clock::now() + std::chrono::seconds(10))) {
        std::fprintf(stderr, "download_bench: no protocol menu\n");
        return 1;
      }
      WriteAll(remote.caller, "\r");
      if (!CallerReadUntil(remote, seen, kReady, Clock::now() + std::chrono::seconds(10))) {
        std::fprintf(stderr, "download_bench: the transfer was not announced\n");
        return 1;
      }
      unlink(received.c_str());
      const double ours = ThroughKorvash(remote, is_telnet, into);
      if (ours < 0 || !SameFile(file, received)) {
        std::fprintf(stderr, "download_bench: the transfer on the %s line failed\n", kind);
        return 1;
      }
      line.figures.rates.push_back(static_cast<double>(size) / ours);
      seen.clear();
      if (!CallerReadUntil(remote, seen, "Korvash:\\>", Clock::now() + std::chrono::seconds(20))) {
        std::fprintf(stderr, "download_bench: no prompt after the transfer\n");
        return 1;
      }
      // The reference, in turns with the program's runs.
      if (&line != &lines[0]) continue;
      unlink(received.c_str());
      const double theirs = Direct(file, into);
      if (theirs < 0 || !SameFile(file, received)) {
        std::fprintf(stderr, "download_bench: sz straight to rz failed\n");
        return 1;
      }
      direct.rates.push_back(static_cast<double>(size) / theirs);
    }
    EndRemote(remote);
  }

  std::printf("file                     %7ld MB of random bytes, %ld runs each\n", megabytes, runs);
  Print("sz -b -q straight to rz", direct);
  Print("korvash, raw", lines[0].figures);
  Print("korvash, telnet", lines[1].figures);
  Print("korvash, raw, sz -b", lines[2].figures);
  const double raw_ratio = lines[0].figures.Median() / direct.Median();
  const double telnet_ratio = lines[1].figures.Median() / direct.Median();
  std::printf("raw line                 %7.2f of direct (target at least 0.8: %s)\n", raw_ratio,
              raw_ratio >= 0.8 ? "met" : "NOT met");
  std::printf("telnet line              %7.2f of direct (target at least 0.5: %s)\n", telnet_ratio,
              telnet_ratio >= 0.5 ? "met" : "NOT met");
  std::printf("raw line, sz -b          %7.2f of direct (sz reporting its progress)\n",
              lines[2].figures.Median() / direct.Median());
  return 0;
}
