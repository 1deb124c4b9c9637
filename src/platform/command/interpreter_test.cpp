/*
 * Checks the splitting and wildcard rules by table, then the interpreter against a fake spawner,
 * and last the real spawner with real child processes. The InterpreterTest fixture makes a
 * temporary directory drive C: and gives the interpreter one recording built-in, so each test
 * compares three things: what the built-in was given, what the spawner was asked to run, and what
 * the console shows. The PosixSpawner tests start programs from /bin, and some of them read /proc
 * to learn about a child from outside the program.
 */
#include "platform/command/interpreter.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/spawn_fake.h"
#include "harness/core_limit.h"
#include "harness/file_bytes.h"
#include "harness/run_in_child.h"
#include "harness/temp_dir.h"
#include "platform/dos/disk.h"
#include "platform/dos/dos_fs.h"
#include "platform/posix/processes.h"

namespace korvash {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Collects the screen text in a string and has no keys to give. Tests clear the string between
// cases and compare it whole, so an extra message fails them as well as a missing one.
class TestConsole final : public Console {
 public:
  void Write(std::string_view cp437) override { screen += cp437; }
  void Flush() override { ++flushes; }
  std::optional<Key> ReadKey() override { return std::nullopt; }
  int InputFd() const override { return -1; }
  std::optional<std::chrono::steady_clock::time_point> KeyDeadline() const override {
    return std::nullopt;
  }
  bool Gone() const override { return false; }
  bool HasKeyboard() const override { return true; }
  int ScreenFd() const override { return screen_fd; }
  void Suspend() override {}
  void Resume() override {}

  std::string screen;
  int flushes = 0;
  // Tests look for this number in the recorded streams, as in Descriptor(41); those that want a
  // console without a screen set it to -1.
  int screen_fd = 41;
};

class TestClock final : public Clock {
 public:
  LocalTime Now() override { return LocalTime{}; }
  ErrorOr<void> Set(const LocalTime&) override { return {}; }
};

// The directory iterator gives no fixed order, so the names are sorted to make two listings
// comparable. It looks at one level only.
std::vector<std::string> FolderNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Builds an expected ordinary word; S below builds an expected switch.
CommandWord W(std::string text) {
  return {std::move(text), false};
}
CommandWord S(std::string text) {
  return {std::move(text), true};
}

// Each line is compared with its full list of words and switch marks. In `x a//b` the second slash
// ends the first switch at once, which leaves a lone `/` before `/b`. In `x a"/b"` the slash is
// quoted, so the word stays whole as `a/b`.
TEST(CommandWords, SplitsAtBlanksGroupsQuotesAndSplitsSwitches) {
  struct Case {
    std::string line;
    std::vector<CommandWord> words;
  };
  const std::vector<Case> cases = {
      {"dir C:\\X /ogn", {W("dir"), W("C:\\X"), S("/ogn")}},
      {"dir/w", {W("dir"), S("/w")}},
      {"dir /o/g", {W("dir"), S("/o"), S("/g")}},
      {"copy a/b c", {W("copy"), W("a"), S("/b"), W("c")}},
      {"x a//b", {W("x"), W("a"), S("/"), S("/b")}},
      {"x a/", {W("x"), W("a"), S("/")}},
      // A backslash or a drive makes a path, which keeps its slashes.
      {"copy C:\\A/B D:", {W("copy"), W("C:\\A/B"), W("D:")}},
      {"dir C:/X/Y", {W("dir"), W("C:/X/Y")}},
      {"dir sub\\a/b", {W("dir"), W("sub\\a/b")}},
      // Quotes group and vanish; a quoted slash is an ordinary character.
      {"\"a b\"c", {W("a bc")}},
      {"x \"\" y", {W("x"), W(""), W("y")}},
      {"x a\"/b\"", {W("x"), W("a/b")}},
      {"x \"open to the end", {W("x"), W("open to the end")}},
      {"  a\t b  ", {W("a"), W("b")}},
      {"", {}},
      {" \t ", {}},
      {"date 12/22/26", {W("date"), W("12"), S("/22"), S("/26")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandSwitches(c.line), c.words) << "line: " << c.line;
  }
}

// Only blanks and tabs separate words, so the newline stays inside `k\nl`. `x/y` is not split
// either, since the switch rule is not applied to these words.
TEST(CommandWords, ExternalWordsKeepSlashesAndEveryShellCharacter) {
  EXPECT_THAT(
      SplitCommandWords("prog a>b <c |d &e ;f $(g) `h` \"i j\" k\nl x/y"),
      ElementsAre("prog", "a>b", "<c", "|d", "&e", ";f", "$(g)", "`h`", "i j", "k\nl", "x/y"));
  EXPECT_THAT(SplitCommandWords("/usr/bin/sz -b \"C:\\A B\\F.ZIP\""),
              ElementsAre("/usr/bin/sz", "-b", "C:\\A B\\F.ZIP"));
}

// In `A?.TXT` the '?' may stand for nothing at the end of the part, so `A.TXT` matches, but `ABC`
// is longer than the pattern and fails. `A*B.TXT` matches `AXYZ.TXT`, because what follows the
// star in that part is not looked at.
TEST(DosWildcard, MatchesAsDosDid) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.*", "README", true},
      {"*.*", "a.txt", true},
      {"*.*", ".profile", true},
      {"*", "README", true},
      {"*", "A.TXT", false},
      {"*.", "README", true},
      {"*.", "A.B", false},
      {"*.TXT", "notes.txt", true},
      {"*.TXT", "notes.txt.bak", false},
      {"*.GZ", "x.tar.gz", true},
      {"A?.TXT", "A.TXT", true},
      {"A?.TXT", "AB.TXT", true},
      {"A?.TXT", "ABC.TXT", false},
      {"?B.TXT", "B.TXT", false},
      {"A*B.TXT", "AXYZ.TXT", true},
      {"DATA.*", "data", true},
      {"DATA.*", "database", false},
      {"B??.LOG", "bbs.log", true},
      {"BBS.LOG", "BBS.LOGX", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosWildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

// Records what a built-in was given, and echoes its input to its output.
struct Recorded {
  int runs = 0;
  std::string command;
  std::vector<CommandWord> words;
  std::string tail;
};
// A global, because a built-in is a plain function pointer and can carry no state of its own. The
// fixture's constructor resets it for each test.
Recorded g_recorded;

// Copies the views out of the context, since they need not last beyond the call. The marks `out:`
// and `msg` show which text went through the redirected output and which went to the console.
void RecordingBuiltin(BuiltinContext& context) {
  ++g_recorded.runs;
  g_recorded.command = std::string(context.command);
  g_recorded.words.assign(context.words.begin(), context.words.end());
  g_recorded.tail = std::string(context.tail);
  context.out.Write("out:");
  uint8_t buffer[64];
  // Reads until a read gives 0 bytes, so with no input redirected the loop ends at the first read
  // and the output is just `out:`.
  for (;;) {
    auto n = context.in.Read(buffer);
    if (n.is_error() || n.value() == 0) break;
    context.out.Write(std::string_view(reinterpret_cast<char*>(buffer), n.value()));
  }
  context.console.Write("msg");
}

// Has static storage, as the interpreter keeps only a span of it.
const BuiltinCommand kTestBuiltins[] = {{"rec", &RecordingBuiltin}};

// The members are built in the order they are declared: the directory first, the interpreter last,
// since it refers to the others. Moving one means checking the initializer list.
class InterpreterTest : public ::testing::Test {
 protected:
  InterpreterTest()
      : disk_(MakePosixDisk()),
        fs_(*disk_, DriveMap{{{'C', root_.path()}}}, root_.path()),
        interpreter_({fs_, console_, clock_, spawner_, "/bin"}, kTestBuiltins) {
    g_recorded = Recorded{};
    std::filesystem::create_directory(root_.Join("sub"));
    // A directory whose name matches `*.txt`; it must not turn up when that pattern is expanded.
    std::filesystem::create_directory(root_.Join("sub/dir.txt"));
    testing::WriteWhole(root_.Join("sub/b.txt"), "b");
    testing::WriteWhole(root_.Join("sub/a.txt"), "a");
    testing::WriteWhole(root_.Join("sub/c.doc"), "c");
    spawner_.AddProgram("prog", "/bin/prog");
  }

  // Expects exactly one run so far. The static empty request gives the reference something to
  // point to when there was none, so the test fails on its expectations instead of reading an
  // empty list.
  const SpawnRequest& OnlyRun() {
    EXPECT_EQ(spawner_.runs().size(), 1u);
    static const SpawnRequest kNone;
    return spawner_.runs().empty() ? kNone : spawner_.runs().back();
  }

  testing::TempDir root_;
  std::unique_ptr<Disk> disk_;
  DosFs fs_;
  TestConsole console_;
  TestClock clock_;
  FakeSpawner spawner_;
  Interpreter interpreter_;
};

// The command is recorded as written, not as the table spells it.
TEST_F(InterpreterTest, BuiltinsAreFoundWithoutRegardToCase) {
  ASSERT_FALSE(interpreter_.Run("REC a /b").is_error());
  EXPECT_EQ(g_recorded.command, "REC");
  EXPECT_EQ(g_recorded.words, (std::vector<CommandWord>{W("a"), S("/b")}));
  EXPECT_EQ(g_recorded.tail, " a /b");

  ASSERT_FALSE(interpreter_.Run("Rec/x \"y\"").is_error());
  EXPECT_EQ(g_recorded.runs, 2);
  EXPECT_EQ(g_recorded.command, "Rec");
  EXPECT_EQ(g_recorded.words, (std::vector<CommandWord>{S("/x"), W("y")}));
  // The tail begins at the slash, directly after `Rec`, and keeps the quotes that the word `y` has
  // lost.
  EXPECT_EQ(g_recorded.tail, "/x \"y\"");
  EXPECT_EQ(console_.screen, "out:msgout:msg");
  EXPECT_THAT(spawner_.runs(), IsEmpty());

  // A longer word is not the built-in; it is looked for as a program.
  EXPECT_TRUE(interpreter_.Run("recx").is_error());
  EXPECT_EQ(g_recorded.runs, 2);
  ASSERT_EQ(spawner_.searches().size(), 1u);
  // The search shows that `recx` went the external way, with the interpreter's own search path.
  EXPECT_EQ(spawner_.searches()[0], std::make_pair(std::string("recx"), std::string("/bin")));
}

// The same text goes once through the built-in and once through an external program, because the
// two get their words from different splits.
TEST_F(InterpreterTest, TypedTextNeverRedirectsOrChains) {
  const std::string typed = "a>b >>c <d |e &f ;g $(h) `i` \"j k\" l\nm 2>&1";
  auto before = FolderNames(root_.path());

  ASSERT_FALSE(interpreter_.Run("rec " + typed).is_error());
  EXPECT_EQ(g_recorded.words,
            (std::vector<CommandWord>{W("a>b"), W(">>c"), W("<d"), W("|e"), W("&f"), W(";g"),
                                      W("$(h)"), W("`i`"), W("j k"), W("l\nm"), W("2>&1")}));
  EXPECT_EQ(console_.screen, "out:msg");

  ASSERT_FALSE(interpreter_.Run("prog " + typed).is_error());
  const SpawnRequest& run = OnlyRun();
  EXPECT_THAT(run.argv, ElementsAre("prog", "a>b", ">>c", "<d", "|e", "&f", ";g", "$(h)", "`i`",
                                    "j k", "l\nm", "2>&1"));
  // With no redirection a program does not get the screen's terminal as its input but the null
  // device.
  EXPECT_EQ(run.in, ChildStream::Null());
  EXPECT_EQ(run.out, ChildStream::Descriptor(41));
  EXPECT_EQ(run.err, ChildStream::Descriptor(41));
  // Had one of the '>' signs redirected, a new name such as `b` would stand in the folder.
  EXPECT_EQ(FolderNames(root_.path()), before);
}

// Runs the built-in four times on the same drive, each run building on the file the one before it
// left.
TEST_F(InterpreterTest, BuiltinRedirectionsGoThroughTheDosFiles) {
  testing::WriteWhole(root_.Join("in.txt"), "typed");
  ASSERT_FALSE(
      interpreter_.Run("rec", Redirections().WithOutput("C:\\SUB\\OUT.TXT").WithInput("in.txt"))
          .is_error());
  EXPECT_EQ(testing::ReadWhole(root_.Join("sub/OUT.TXT")), "out:typed");
  ASSERT_FALSE(interpreter_.Run("rec", Redirections().WithOutput("sub\\out.txt", true)).is_error());
  // The path is typed in lower case and still reaches the existing OUT.TXT. This run has no input,
  // so append adds a bare `out:`.
  EXPECT_EQ(testing::ReadWhole(root_.Join("sub/OUT.TXT")), "out:typedout:");
  ASSERT_FALSE(interpreter_.Run("rec", Redirections().WithOutput("C:\\SUB\\OUT.TXT")).is_error());
  // Without append the earlier text is gone.
  EXPECT_EQ(testing::ReadWhole(root_.Join("sub/OUT.TXT")), "out:");
  ASSERT_FALSE(
      interpreter_.Run("rec", Redirections().WithOutput("NUL:").WithInput("nul")).is_error());
  // Messages reach the screen whatever the redirection.
  EXPECT_EQ(console_.screen, "msgmsgmsgmsg");
  EXPECT_EQ(g_recorded.runs, 4);
}

// Each case runs as a built-in and as a program, since both must refuse the same redirections with
// the same words.
TEST_F(InterpreterTest, RedirectionFailuresAreReportedAsDosDid) {
  struct Case {
    Redirections redirections;
    std::string screen;
  };
  const std::vector<Case> cases = {
      {Redirections().WithInput("C:\\MISSING.TXT"), "File not found\r\n"},
      {Redirections().WithInput("C:\\SUB"), "File not found\r\n"},
      {Redirections().WithInput("C:\\NODIR\\A.TXT"), "File not found\r\n"},
      {Redirections().WithOutput("C:\\SUB"), "File creation error\r\n"},
      {Redirections().WithOutput("C:\\NODIR\\OUT.TXT"), "File creation error\r\n"},
      {Redirections().WithOutput("Q:\\OUT.TXT"), "File creation error\r\n"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"rec", "prog"}) {
      // Cleared for each command, so that the comparison sees the message of this run alone.
      console_.screen.clear();
      EXPECT_TRUE(interpreter_.Run(command, c.redirections).is_error()) << command;
      EXPECT_EQ(console_.screen, c.screen) << command;
    }
  }
  // A refused redirection stops the command before it starts, on both paths.
  EXPECT_EQ(g_recorded.runs, 0);
  EXPECT_THAT(spawner_.runs(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(root_.Join("OUT.TXT")));
}

// One line holds the different kinds of word. `sub\*.txt` becomes two files and leaves out the
// directory `dir.txt`, and the pattern without a match stays as typed. `nul` has no backslash and
// is passed on, while `C:\NUL` becomes /dev/null. Paths that do not resolve stay in DOS form.
TEST_F(InterpreterTest, ExternalWordsThatAreDosPathsBecomeHostPaths) {
  ASSERT_FALSE(interpreter_
                   .Run("prog C:\\SUB\\A.TXT sub\\*.txt C:\\Sub\\*.NONE C:\\NUL nul plain "
                        "/switch Q:\\X C:\\NODIR\\F \"C:\\SUB\\C.DOC\"")
                   .is_error());
  const std::string sub = root_.Join("sub");
  EXPECT_THAT(OnlyRun().argv, ElementsAre("prog", sub + "/a.txt", sub + "/a.txt", sub + "/b.txt",
                                          "C:\\Sub\\*.NONE", "/dev/null", "nul", "plain", "/switch",
                                          "Q:\\X", "C:\\NODIR\\F", sub + "/c.doc"));
  EXPECT_EQ(OnlyRun().program, "/bin/prog");
  // The flush has to come before the program starts, because the program writes to the screen
  // descriptor itself.
  EXPECT_GE(console_.flushes, 1);

  // A command word that is a DOS path is the program's host path.
  spawner_.AddProgram(sub + "/a.txt", sub + "/a.txt");
  ASSERT_FALSE(interpreter_.Run("c:\\sub\\a.txt x").is_error());
  ASSERT_EQ(spawner_.runs().size(), 2u);
  EXPECT_EQ(spawner_.runs()[1].program, sub + "/a.txt");
  // The first argument is the host path too, not the text `c:\sub\a.txt`.
  EXPECT_THAT(spawner_.runs()[1].argv, ElementsAre(sub + "/a.txt", "x"));
}

// The patterns differ in how they name the directory: drive and path, path alone, and a drive with
// no backslash. A missing directory gives an empty list and no error.
TEST_F(InterpreterTest, WildcardsExpandToFilesSorted) {
  EXPECT_THAT(
      ExpandDosWildcard(fs_, "C:\\SUB\\*.*"),
      ElementsAre(root_.Join("sub/a.txt"), root_.Join("sub/b.txt"), root_.Join("sub/c.doc")));
  EXPECT_THAT(ExpandDosWildcard(fs_, "\\SUB\\?.DOC"), ElementsAre(root_.Join("sub/c.doc")));
  testing::WriteWhole(root_.Join("TOP.TXT"), "t");
  EXPECT_THAT(ExpandDosWildcard(fs_, "C:*.TXT"), ElementsAre(root_.Join("TOP.TXT")));
  EXPECT_THAT(ExpandDosWildcard(fs_, "C:\\NODIR\\*.*"), IsEmpty());
}

// The first half uses file redirections, the second the descriptors a caller hands over.
TEST_F(InterpreterTest, ExternalStreamsFollowTheRedirections) {
  testing::WriteWhole(root_.Join("in.txt"), "x");
  ASSERT_FALSE(
      interpreter_.Run("prog", Redirections().WithOutput("sub\\out.txt", true).WithInput("IN.TXT"))
          .is_error());
  // An existing file keeps its spelling on disk, so `IN.TXT` leads to `in.txt`. A new one is given
  // its name in upper case, hence `OUT.TXT` in the next line.
  EXPECT_EQ(OnlyRun().in, ChildStream::ReadFile(root_.Join("in.txt")));
  EXPECT_EQ(OnlyRun().out, ChildStream::WriteFile(root_.Join("sub/OUT.TXT"), true));
  EXPECT_EQ(OnlyRun().err, ChildStream::Descriptor(41));

  // The download run's line becomes standard input and output; the screen
  // keeps standard error, and a file given still wins.
  FakeSpawner line_spawner;
  line_spawner.AddProgram("sz", "/usr/bin/sz");
  // With no screen there is nothing to receive standard error, so it must become the null device
  // even though descriptor 7 is at hand.
  console_.screen_fd = -1;
  Interpreter interpreter({fs_, console_, clock_, line_spawner, "/usr/bin"}, kTestBuiltins);
  ASSERT_FALSE(interpreter.Run("sz", Redirections().WithProgramStdio(7)).is_error());
  ASSERT_FALSE(
      interpreter.Run("sz", Redirections().WithOutput("NUL").WithProgramStdio(7)).is_error());
  ASSERT_EQ(line_spawner.runs().size(), 2u);
  EXPECT_EQ(line_spawner.runs()[0].in, ChildStream::Descriptor(7));
  EXPECT_EQ(line_spawner.runs()[0].out, ChildStream::Descriptor(7));
  EXPECT_EQ(line_spawner.runs()[0].err, ChildStream::Null());
  // A given file replaces only its own side: the output goes to the null device, and the input is
  // still descriptor 7.
  EXPECT_EQ(line_spawner.runs()[1].in, ChildStream::Descriptor(7));
  EXPECT_EQ(line_spawner.runs()[1].out, ChildStream::Null());
}

// The quotes in `-x "y"` and the blank in `A B.TXT` must come through as they are. Path mapping
// and wildcards still apply to each word, so only the splitting is left out.
TEST_F(InterpreterTest, WordsGivenApartAreNeverSplitAgain) {
  testing::WriteWhole(root_.Join("sub/a b.txt"), "ab");
  struct Watch : ChildWatch {
    bool WhileRunning(int) override { return true; }
  } watch;
  ASSERT_FALSE(interpreter_
                   .RunWords({"prog", "-x \"y\"", "C:\\SUB\\A B.TXT", "C:\\SUB\\*.TXT", "a>b"},
                             Redirections().WithProgramStdio(5, 6).WithProgramWatch(&watch))
                   .is_error());
  // `a b.txt` appears twice, once by its own name and once from the pattern. It sorts before
  // `a.txt`, as a blank has a lower code than a dot.
  EXPECT_EQ(OnlyRun().argv,
            (std::vector<std::string>{"prog", "-x \"y\"", root_.Join("sub/a b.txt"),
                                      root_.Join("sub/a b.txt"), root_.Join("sub/a.txt"),
                                      root_.Join("sub/b.txt"), "a>b"}));
  EXPECT_EQ(OnlyRun().in, ChildStream::Descriptor(5));
  EXPECT_EQ(OnlyRun().out, ChildStream::Descriptor(6));
  // Only the pointer is compared: the interpreter has to pass the watch on, and calling it is the
  // spawner's work.
  EXPECT_EQ(OnlyRun().watch, &watch);

  // A built-in: the words as they are, those with a leading '/' switches.
  ASSERT_FALSE(interpreter_.RunWords({"REC", "a b/c", "/w"}).is_error());
  EXPECT_EQ(g_recorded.command, "REC");
  // `a b/c` holds a slash but does not begin with one, so it is no switch here.
  EXPECT_EQ(g_recorded.words, (std::vector<CommandWord>{{"a b/c", false}, {"/w", true}}));
  EXPECT_EQ(g_recorded.tail, " a b/c /w");
  // An empty list of words succeeds, like an empty line.
  EXPECT_FALSE(interpreter_.RunWords({}).is_error());
}

// A name that is not found fails before any run. The later cases find the program and fail at its
// start, where the kind of error picks the message.
TEST_F(InterpreterTest, UnknownProgramsAndFailedStartsSayBadCommand) {
  EXPECT_TRUE(interpreter_.Run("nosuch a b").is_error());
  EXPECT_EQ(console_.screen, "Bad command or file name\r\n");
  EXPECT_THAT(spawner_.runs(), IsEmpty());

  struct Case {
    DosError dos;
    std::string screen;
  };
  for (const Case& c : std::vector<Case>{{DosError::kGeneral, "Bad command or file name\r\n"},
                                         {DosError::kFileNotFound, "File not found\r\n"},
                                         {DosError::kAccessDenied, "File creation error\r\n"}}) {
    console_.screen.clear();
    spawner_.SetRunError(Error::Dos(c.dos, "failed"));
    EXPECT_TRUE(interpreter_.Run("prog").is_error());
    EXPECT_EQ(console_.screen, c.screen);
  }
  // Out of descriptors, whatever the step that met it, is told as such.
  for (int sys_errno : {EMFILE, ENFILE}) {
    // The same three kinds that gave three different messages above must all give one now, because
    // Say replaces the text when the error is about descriptors.
    for (DosError dos : {DosError::kGeneral, DosError::kFileNotFound, DosError::kAccessDenied}) {
      console_.screen.clear();
      spawner_.SetRunError(Error(sys_errno, dos, "failed"));
      EXPECT_TRUE(interpreter_.Run("prog").is_error());
      EXPECT_EQ(console_.screen, "Too many open files\r\n");
    }
  }

  // An empty line runs nothing and says nothing.
  console_.screen.clear();
  EXPECT_FALSE(interpreter_.Run("   ").is_error());
  EXPECT_EQ(console_.screen, "");
}

// A program that ran and ended with 3 is a success for the interpreter, and nothing is said about
// it.
TEST_F(InterpreterTest, ProgramStatusIsNotLookedAt) {
  spawner_.SetExitStatus(3);
  EXPECT_FALSE(interpreter_.Run("prog").is_error());
  EXPECT_EQ(console_.screen, "");
}

TEST(PosixSpawner, FindsProgramsAsAShellWould) {
  auto spawner = MakePosixSpawner();
  // Neither a missing directory nor the empty entry between the colons ends the search before
  // /bin.
  EXPECT_EQ(spawner->Find("sh", "/nonexistent::/bin"), std::optional<std::string>("/bin/sh"));
  // A name with a slash is taken as a path, so it is found although the search path is empty.
  EXPECT_EQ(spawner->Find("/bin/sh", ""), std::optional<std::string>("/bin/sh"));
  EXPECT_EQ(spawner->Find("sh", "/nonexistent"), std::nullopt);
  EXPECT_EQ(spawner->Find("bin", "/"), std::nullopt);        // a directory
  EXPECT_EQ(spawner->Find("passwd", "/etc"), std::nullopt);  // not executable
  EXPECT_EQ(spawner->Find("", "/bin"), std::nullopt);
}

// The program gives up core files for itself only: a child (the
// operator's shell, a transfer program) starts with the core limit the
// program started with, and so does one run on the terminal.
TEST(PosixSpawner, ChildrenGetTheCoreLimitTheProgramStartedWith) {
  // Limits belong to a process and a lowered hard limit may not be raised again, so the test
  // changes them in a child and leaves the test program's own alone.
  testing::RunInChild([] {
    const auto start = testing::SetDistinctCoreLimit();
    if (!start) GTEST_SKIP() << "the hard core limit is already 0, or not to be set";
    auto limits = sys::DisableCoreDumps();
    ASSERT_FALSE(limits.is_error()) << limits.error().message();
    struct rlimit own;
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &own), 0);
    // Zero here and the start value in the script's output together show that the child's limit is
    // set apart from the program's.
    EXPECT_EQ(own.rlim_cur, 0u);

    testing::TempDir dir;
    // The spawner gets the limits that DisableCoreDumps returned, and these are what it has to
    // give to its children.
    auto spawner = MakePosixSpawner(limits.value());
    // /proc/self is the grep process, which inherits its limits from the shell the spawner
    // started.
    const std::string script = "grep 'core file' /proc/self/limits";
    auto status = spawner->Run({"/bin/sh",
                                {"sh", "-c", script},
                                ChildStream::Null(),
                                ChildStream::WriteFile(dir.Join("out"), false),
                                ChildStream::Null()});
    ASSERT_FALSE(status.is_error()) << status.error().message();
    testing::ExpectCoreLimitLine(testing::ReadWhole(dir.Join("out")), *start);
    // The program's own limit is 0 again afterwards.
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &own), 0);
    EXPECT_EQ(own.rlim_cur, 0u);
  });
}

// A program's redirected streams are opened through the drives' disk, so a
// link on the way that leads off the drive (swapped in after the name was
// looked at) reaches nothing outside.
TEST(PosixSpawner, FileStreamsAreOpenedBeneathTheDrive) {
  testing::TempDir temp;
  const std::string drive = temp.Join("drive"), outside = temp.Join("outside");
  std::filesystem::create_directories(drive + "/IN");
  std::filesystem::create_directories(outside);
  testing::WriteWhole(outside + "/SECRET.TXT", "secret\n");
  testing::WriteWhole(drive + "/IN/A.TXT", "inside\n");
  // On the drive this looks like a plain directory OUT, but it leads outside.
  std::filesystem::create_directory_symlink(outside, drive + "/OUT");
  auto disk = MakePosixDisk();
  DosFs fs(*disk, DriveMap{{{'C', drive}}}, drive);
  // The spawner is given the disk, so that it opens the streams through it.
  auto spawner = MakePosixSpawner({}, disk.get());
  auto cat = [&](ChildStream in, ChildStream out) {
    return spawner->Run({"/bin/cat", {"cat"}, std::move(in), std::move(out), ChildStream::Null()});
  };
  // Reading through the link must fail even though the file behind it exists.
  EXPECT_TRUE(cat(ChildStream::ReadFile(drive + "/OUT/SECRET.TXT"),
                  ChildStream::WriteFile(drive + "/IN/B.TXT", false))
                  .is_error());
  // The other direction: the input is good, and only the output goes through the link.
  EXPECT_TRUE(cat(ChildStream::ReadFile(drive + "/IN/A.TXT"),
                  ChildStream::WriteFile(drive + "/OUT/NEW.TXT", false))
                  .is_error());
  EXPECT_FALSE(std::filesystem::exists(outside + "/NEW.TXT"));
  // The run that failed on its input must not leave an output file behind either.
  EXPECT_FALSE(std::filesystem::exists(drive + "/IN/B.TXT"));
  // The same copy without the link succeeds, so the failures above come from the link and not from
  // the way the test is set up.
  auto copied = cat(ChildStream::ReadFile(drive + "/IN/A.TXT"),
                    ChildStream::WriteFile(drive + "/IN/C.TXT", false));
  ASSERT_FALSE(copied.is_error()) << copied.error().message();
  EXPECT_EQ(testing::ReadWhole(drive + "/IN/C.TXT"), "inside\n");
}

// The child reports on itself in four lines: its first argument, its process id, its session id,
// and whether the extra descriptor is open in it.
TEST(PosixSpawner, RunsWithoutShellInANewSessionWithOnlyThreeDescriptors) {
  testing::TempDir dir;
  auto spawner = MakePosixSpawner();
  // A descriptor without FD_CLOEXEC must not reach the child.
  int leak = ::open("/dev/null", O_RDONLY);
  // Numbers 0 to 2 are the standard streams, which the child has in any case, so the check only
  // means something from 3 up.
  ASSERT_GE(leak, 3);
  const std::string script =
      "echo \"$1\"; echo $$; cut -d' ' -f6 /proc/$$/stat; "
      "if [ -e /proc/$$/fd/" +
      std::to_string(leak) +
      " ]; then echo leaked; else echo closed; fi; "
      "exit 3";
  // With `sh -c` the first word after the script becomes $0, so `a;b > c` arrives as $1. It must
  // come out unchanged, with no shell having read it as commands.
  auto status = spawner->Run({"/bin/sh",
                              {"sh", "-c", script, "sh", "a;b > c"},
                              ChildStream::Null(),
                              ChildStream::WriteFile(dir.Join("out"), false),
                              ChildStream::Null()});
  ::close(leak);
  ASSERT_FALSE(status.is_error()) << status.error().message();
  EXPECT_EQ(status.value(), 3);
  std::string out = testing::ReadWhole(dir.Join("out"));
  std::vector<std::string> lines;
  // Takes only text that ends in a newline, so four complete lines give four entries and an
  // unfinished one would not be counted.
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], "a;b > c");
  // A process whose id equals its session id leads that session.
  EXPECT_EQ(lines[1], lines[2]) << "the child leads its own session";
  EXPECT_EQ(lines[3], "closed");
  EXPECT_FALSE(std::filesystem::exists(dir.Join("c")));
}

// Uses a watch in two ways: one waits for the child to end and lets it finish, the other returns
// false to have it stopped.
TEST(PosixSpawner, AWatchRunsWhileTheChildDoesAndCanStopIt) {
  struct Watch : ChildWatch {
    explicit Watch(bool wait_for_end, std::string ready = {})
        : wait_for_end(wait_for_end), ready(std::move(ready)) {}
    bool WhileRunning(int child_end_fd) override {
      ++calls;
      if (!wait_for_end) {
        // Once the child has started its own child.
        for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i) ::usleep(10000);
        ::usleep(20000);
        return false;
      }
      // The descriptor becomes ready when the child ends. The limit of 10 seconds keeps a child
      // that hangs from blocking the test for good.
      struct pollfd p = {child_end_fd, POLLIN, 0};
      return ::poll(&p, 1, 10000) == 1;
    }
    bool wait_for_end;
    std::string ready;
    int calls = 0;
  };
  auto spawner = MakePosixSpawner();
  Watch waiting(true);
  SpawnRequest ends{"/bin/sh", {"sh", "-c", "exit 4"}, {}, {}, {}, &waiting};
  auto status = spawner->Run(ends);
  ASSERT_FALSE(status.is_error());
  EXPECT_EQ(status.value(), 4);
  // One call is enough, as this watch returns only after the child has ended.
  EXPECT_EQ(waiting.calls, 1);

  // Stopped: the child and what it started go at once.
  testing::TempDir dir;
  Watch stopping(false, dir.Join("pid"));
  // The shell starts a sleep in the background, writes that process's id to the file and waits, so
  // there is a grandchild to look for afterwards.
  SpawnRequest hangs{"/bin/sh", {"sh", "-c", "sleep 30 & echo $! > " + dir.Join("pid") + "; wait"},
                     {},        {},
                     {},        &stopping};
  const auto start = std::chrono::steady_clock::now();
  status = spawner->Run(hangs);
  ASSERT_FALSE(status.is_error());
  // A stopped child reports 128 plus the signal number, the way a shell does; SIGTERM is 15, which
  // gives 143.
  EXPECT_EQ(status.value(), 128 + SIGTERM);
  // The sleep would last 30 seconds, so a short time shows that the run did not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The program's own child is gone too (or a zombie its new parent has
  // not reaped yet).
  const std::string stat = "/proc/" + testing::ReadWhole(dir.Join("pid")).substr(0, 10);
  auto alive = [&] {
    // The file holds the id and a newline. Cutting at the newline turns `/proc/1234` with its line
    // end into `/proc/1234/stat`.
    std::string text = testing::ReadWhole(stat.substr(0, stat.find('\n')) + "/stat");
    // The command name stands in parentheses and may hold blanks or parentheses itself, so the
    // state letter is found two places after the last ')'. In `1234 (sleep) Z` that is the Z of a
    // zombie, which counts as gone.
    size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
  };
  // The process may take a moment to disappear, so this looks up to 100 times, 10 ms apart, before
  // the test fails.
  for (int i = 0; i < 100 && alive(); ++i) ::usleep(10000);
  EXPECT_FALSE(alive());
}

// RunExternal picks its message by these kinds, so each side must keep its own: file not found for
// the input, access denied for the output, and general for the program. A directory serves as the
// program that cannot be started.
TEST(PosixSpawner, StreamFailuresNameTheirSide) {
  testing::TempDir dir;
  auto spawner = MakePosixSpawner();
  auto missing_input = spawner->Run({"/bin/true",
                                     {"true"},
                                     ChildStream::ReadFile(dir.Join("no")),
                                     ChildStream::Null(),
                                     ChildStream::Null()});
  ASSERT_TRUE(missing_input.is_error());
  EXPECT_EQ(missing_input.error().dos(), DosError::kFileNotFound);
  auto bad_output = spawner->Run({"/bin/true",
                                  {"true"},
                                  ChildStream::Null(),
                                  ChildStream::WriteFile(dir.Join("no/out"), false),
                                  ChildStream::Null()});
  ASSERT_TRUE(bad_output.is_error());
  EXPECT_EQ(bad_output.error().dos(), DosError::kAccessDenied);
  auto not_program = spawner->Run(
      {dir.path(), {"x"}, ChildStream::Null(), ChildStream::Null(), ChildStream::Null()});
  ASSERT_TRUE(not_program.is_error());
  EXPECT_EQ(not_program.error().dos(), DosError::kGeneral);
}

// The whole way with nothing faked but the console and the clock: DOS paths in, a real process,
// and a real file out.
TEST(InterpreterPosix, RunsARealProgramWithItsOutputInAFile) {
  testing::TempDir root;
  std::filesystem::create_directory(root.Join("files"));
  testing::WriteWhole(root.Join("files/one.zip"), "1");
  testing::WriteWhole(root.Join("files/two.zip"), "2");
  auto disk = MakePosixDisk();
  DosFs fs(*disk, DriveMap{{{'C', root.path()}}}, root.path());
  TestConsole console;
  console.screen_fd = -1;
  TestClock clock;
  auto spawner = MakePosixSpawner();
  // The table of built-ins is empty, so `echo` has to be found as a program on the search path.
  Interpreter interpreter({fs, console, clock, *spawner, "/usr/bin:/bin"}, {});

  ASSERT_FALSE(
      interpreter
          .Run("echo C:\\FILES\\*.ZIP \"a > b\" |x", Redirections().WithOutput("C:\\LIST.TXT"))
          .is_error());
  // The pattern became two host paths in sorted order. `a > b` lost its quotes and stayed one
  // argument, and `|x` was passed on like any other word; echo puts the blanks between them and
  // the newline at the end.
  EXPECT_EQ(testing::ReadWhole(root.Join("LIST.TXT")),
            root.Join("files/one.zip") + " " + root.Join("files/two.zip") + " a > b |x\n");
  // Append must keep the first line, so the file then holds both.
  ASSERT_FALSE(
      interpreter.Run("echo again", Redirections().WithOutput("C:\\LIST.TXT", true)).is_error());
  EXPECT_EQ(testing::ReadWhole(root.Join("LIST.TXT")),
            root.Join("files/one.zip") + " " + root.Join("files/two.zip") + " a > b |x\nagain\n");
  EXPECT_EQ(console.screen, "");
}

}  // namespace
}  // namespace korvash
