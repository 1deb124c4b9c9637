// Starting external programs: the command interpreter's programs and the
// download run's transfer programs.
//
// A Spawner finds a program as a shell would and runs it to its end, with
// standard input, output and error set up as the request says; it never
// involves a shell.  PosixSpawner (spawn_posix.cpp) uses posix_spawn;
// FakeSpawner (spawn_fake.h) records the requests for unit tests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/dos/disk.h"
#include "platform/posix/processes.h"

namespace korvash {

// Where one of a child's standard streams goes.
struct ChildStream {
  enum class Kind {
    kNull,        // /dev/null
    kDescriptor,  // a descriptor of this process (the screen, the caller's line)
    kReadFile,    // a host file opened for reading
    kWriteFile,   // a host file created or truncated
    kAppendFile,  // a host file created or appended to
  };
  Kind kind = Kind::kNull;
  int fd = -1;       // kDescriptor
  std::string path;  // the file kinds: a host path

  static ChildStream Null() { return {}; }
  static ChildStream Descriptor(int fd) { return {Kind::kDescriptor, fd, {}}; }
  static ChildStream ReadFile(std::string path) { return {Kind::kReadFile, -1, std::move(path)}; }
  static ChildStream WriteFile(std::string path, bool append) {
    return {append ? Kind::kAppendFile : Kind::kWriteFile, -1, std::move(path)};
  }
  bool operator==(const ChildStream&) const = default;
};

// What the parent does while a child runs, instead of only waiting for it
// (a download relays the caller's line and watches the carrier).
class ChildWatch {
 public:
  virtual ~ChildWatch() = default;
  // Called once the child runs, with a descriptor that becomes readable
  // when the child has ended.  Returns true when the child has ended, false
  // when it must be stopped: it then gets SIGTERM, and SIGKILL when it has
  // not ended 2 seconds later.
  virtual bool WhileRunning(int child_end_fd) = 0;
};

struct SpawnRequest {
  std::string program;            // host path of the executable, as Find gave it
  std::vector<std::string> argv;  // argv[0] is the command word
  ChildStream in, out, err;
  ChildWatch* watch = nullptr;  // nullptr: only wait
};

class Spawner {
 public:
  virtual ~Spawner() = default;

  // The executable a command word names: a name holding '/' is taken as it
  // stands, any other is looked for in each directory of `search_path` (a
  // PATH value; an empty entry is the working directory).  Only regular
  // files that may be executed count.
  virtual std::optional<std::string> Find(const std::string& name,
                                          const std::string& search_path) = 0;

  // Starts the program and waits for it to end; returns its exit status
  // (128 + the signal number when a signal ended it).  The child has its own
  // session, so it can neither read the terminal nor get its signals, and
  // the signals this process ignores or blocks are back to normal in it.
  // Errors: a stream file that cannot be opened carries kFileNotFound (the
  // input) or kAccessDenied (the output); a program that cannot be started
  // carries kGeneral.
  virtual ErrorOr<int> Run(const SpawnRequest& request) = 0;

  // Runs an interactive program (the operator's shell) on the terminal at
  // `terminal_fd`, which becomes its standard input, output and error, and
  // waits for it to end.  Unlike Run() the child stays in this process's
  // session, so that it can read the keyboard and take the terminal's
  // foreground; this process takes the foreground back when it ends.
  // Errors as Run().
  virtual ErrorOr<int> RunOnTerminal(const std::string& program,
                                     const std::vector<std::string>& argv, int terminal_fd) = 0;
};

// `limits`: what the program's children get (sys::DisableCoreDumps), by
// default what this process has.  `files`, when given, opens the file
// streams (the DOS paths' disk, so that they are opened beneath their
// drive); otherwise they are opened by their host paths as they stand.
std::unique_ptr<Spawner> MakePosixSpawner(sys::ChildLimits limits = {}, Disk* files = nullptr);

}  // namespace korvash
