/*
 * Turns a command line into a call of a built-in function or the start of an external program, and
 * tells failures on the console in DOS wording. Run and RunWords differ only in who did the
 * splitting: both look the first word up in the table and then go on to RunBuiltin or RunExternal.
 * These two share ResolveRedirections, which maps the DOS paths of a redirection to host paths
 * before either of them opens a file or starts a program. The raw splitter keeps positions and
 * quote marks beside the text, because the switch rule and the tail need them after the quotes are
 * gone.
 */
#include "platform/command/interpreter.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "base/text.h"

namespace korvash {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A word as the blank and quote rules give it, with what the switch rule
// needs: which characters were quoted and where each stood in the line.
struct RawWord {
  // The three containers grow together, so quoted[k] and offsets[k] describe text[k]; the switch
  // split relies on that.
  std::string text;
  std::vector<bool> quoted;
  std::vector<size_t> offsets;
  size_t end = 0;  // just past the word in the line
};

// Quotes are dropped from the text while the offsets still point into the line: `a"/b"` gives the
// text `a/b`, quoted false, true, true, and offsets 0, 2, 3. An unclosed quote runs to the end of
// the line.
std::vector<RawWord> SplitRaw(std::string_view line) {
  std::vector<RawWord> words;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Tested after the blanks are skipped, so trailing blanks do not add an empty word.
    if (i >= line.size()) break;
    RawWord word;
    // The word's extent first, so that its three parts grow once.
    size_t end = i;
    // This scan must follow the same quote rule as the copying loop below. Its length counts the
    // quotes, so it is an upper bound: `"a b"c` reserves 6 places and fills 4.
    for (bool quoted = false; end < line.size() && (quoted || !IsBlank(line[end])); ++end) {
      if (line[end] == '"') quoted = !quoted;
    }
    word.text.reserve(end - i);
    word.quoted.reserve(end - i);
    word.offsets.reserve(end - i);
    bool in_quotes = false;
    while (i < line.size() && (in_quotes || !IsBlank(line[i]))) {
      if (line[i] == '"') {
        in_quotes = !in_quotes;
      } else {
        word.text += line[i];
        word.quoted.push_back(in_quotes);
        word.offsets.push_back(i);
      }
      ++i;
    }
    word.end = i;
    words.push_back(std::move(word));
  }
  return words;
}

struct BuiltinLine {
  std::vector<CommandWord> words;
  size_t command_end = 0;  // where the tail after the command word begins
};

// Applies the switch rule to each raw word and notes where the tail of the first one begins. For
// `Rec/x "y"` the words are `Rec`, `/x` and `y`, and command_end is 3, so the tail is `/x "y"`
// with its quotes.
BuiltinLine SplitForBuiltins(std::string_view line) {
  BuiltinLine result;
  std::vector<RawWord> raw = SplitRaw(line);
  for (size_t w = 0; w < raw.size(); ++w) {
    const RawWord& word = raw[w];
    size_t tail_start = word.end;
    // The test sees the text without its quotes, so a quoted backslash makes a path as well; such
    // a word is kept whole and its slashes start no switch.
    if (IsDosPathWord(word.text)) {
      result.words.push_back({word.text, false});
    } else {
      CommandWord piece;
      bool first_piece = true;
      for (size_t k = 0; k < word.text.size(); ++k) {
        if (word.text[k] == '/' && !word.quoted[k]) {
          // A word that begins with '/' has nothing collected yet, and the check keeps an empty
          // word from being added before the switch. The moved-from piece is assigned anew below
          // before it is used again.
          if (!piece.text.empty()) result.words.push_back(std::move(piece));
          // Only the first slash moves the tail back: in `dir/w/p` it begins at `/w/p`, not at
          // `/p`.
          if (first_piece) tail_start = word.offsets[k];
          first_piece = false;
          piece = CommandWord{"/", true};
        } else {
          piece.text += word.text[k];
        }
      }
      // An empty word ("") is a word too.
      if (!piece.text.empty() || first_piece) result.words.push_back(std::move(piece));
    }
    if (w == 0) result.command_end = tail_start;
  }
  return result;
}

// Splits a name or pattern at its last dot.

bool MatchPart(std::string_view pattern, std::string_view name) {
  // Walks pattern and name in step. With `?B` against `B` the '?' takes the B, then the name has
  // ended while a B is left in the pattern, so there is no match.
  for (size_t i = 0; i < pattern.size(); ++i) {
    // Comes before the check for the end of the name, so that '*' matches an empty rest too.
    if (pattern[i] == '*') return true;
    if (i >= name.size()) {
      // The name has ended: only '?' and '*' may be left, matching nothing.
      return std::all_of(pattern.begin() + i, pattern.end(),
                         [](char c) { return c == '?' || c == '*'; });
    }
    if (pattern[i] != '?' && AsciiUpper(pattern[i]) != AsciiUpper(name[i])) return false;
  }
  // The pattern is used up here, so a longer name fails: `DATA` does not match `database`.
  return name.size() == pattern.size();
}

class ScreenOutput final : public CommandOutput {
 public:
  explicit ScreenOutput(Console& console) : console_(console) {}
  void Write(std::string_view cp437) override { console_.Write(cp437); }

 private:
  Console& console_;
};

class NullOutput final : public CommandOutput {
 public:
  void Write(std::string_view) override {}
};

// Output into a file; the first error is kept and reported when it closes.
class FileOutput final : public CommandOutput {
 public:
  explicit FileOutput(std::unique_ptr<WriteStream> stream) : stream_(std::move(stream)) {}
  void Write(std::string_view cp437) override {
    // After a failed write the later ones are dropped, so the file gets no text from beyond the
    // gap and the first error stays the one reported.
    if (error_ || cp437.empty()) return;
    auto written = stream_->Write(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size()));
    if (written.is_error()) error_ = written.release_error();
  }
  ErrorOr<void> Close() {
    // The stream is closed even when a write has failed before; the earlier error then wins over
    // whatever closing returned.
    auto closed = stream_->Close();
    if (error_) return *error_;
    return closed;
  }

 private:
  std::unique_ptr<WriteStream> stream_;
  std::optional<Error> error_;
};

class EmptyInput final : public ReadStream {
 public:
  ErrorOr<size_t> Read(std::span<uint8_t>) override { return size_t{0}; }
};

constexpr std::string_view kBadCommand = "Bad command or file name";
constexpr std::string_view kFileNotFound = "File not found";
constexpr std::string_view kFileCreationError = "File creation error";
constexpr std::string_view kDiskFull = "Insufficient disk space";

}  // namespace

std::vector<std::string> SplitCommandWords(std::string_view line) {
  std::vector<std::string> words;
  for (RawWord& word : SplitRaw(line)) words.push_back(std::move(word.text));
  return words;
}

std::vector<CommandWord> SplitCommandSwitches(std::string_view line) {
  return SplitForBuiltins(line).words;
}

bool IsDosPathWord(std::string_view word) {
  if (word.find('\\') != std::string_view::npos) return true;
  return word.size() >= 2 && IsAsciiLetter(word[0]) && word[1] == ':';
}

bool HasDosWildcard(std::string_view name) {
  return name.find_first_of("*?") != std::string_view::npos;
}

// `x.tar.gz` is compared as `x.tar` and `gz`, so `*.GZ` matches it, while `*.TXT` does not match
// `notes.txt.bak`.
bool DosWildcardMatch(std::string_view pattern, std::string_view name) {
  auto [pattern_name, pattern_ext] = SplitAtLastDot(pattern);
  auto [name_name, name_ext] = SplitAtLastDot(name);
  return MatchPart(pattern_name, name_name) && MatchPart(pattern_ext, name_ext);
}

// Any failure to find or list the directory gives an empty result, which RunExternal treats like a
// pattern without matches.
std::vector<std::string> ExpandDosWildcard(DosFs& fs, std::string_view dos_pattern) {
  // The directory part and the pattern: C:\A\*.TXT, C:*.TXT or *.TXT.
  std::string_view directory_part = ".";
  std::string_view pattern = dos_pattern;
  bool root = false;
  // Either slash ends the directory part, since a path word may mix them, as in `C:\A/B*.TXT`.
  size_t separator = dos_pattern.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    directory_part = dos_pattern.substr(0, separator);
    pattern = dos_pattern.substr(separator + 1);
    // The root keeps its backslash: "\" and "C:\".
    root = directory_part.empty() || (directory_part.size() == 2 && directory_part[1] == ':');
  } else if (dos_pattern.size() >= 2 && dos_pattern[1] == ':') {
    directory_part = dos_pattern.substr(0, 2);
    pattern = dos_pattern.substr(2);
  }
  std::string directory(directory_part);
  // `\*.TXT` leaves an empty directory part and `C:\*.TXT` leaves `C:`; both get the backslash
  // back here. `C:*.TXT` has no separator and passes `C:` on as it is.
  if (root) directory.push_back('\\');
  std::vector<std::string> matches;
  auto resolved = fs.Resolve(directory);
  if (resolved.is_error() || !resolved.value().exists || !resolved.value().is_directory) {
    return matches;
  }
  const std::string& host_directory = resolved.value().host_path;
  auto entries = fs.disk().List(host_directory);
  if (entries.is_error()) return matches;
  std::vector<std::string> names;
  for (const DirEntry& entry : entries.value()) {
    // A link that leads off the drives names no file of theirs.
    if (entry.is_link && !fs.Contains(JoinHostPath(host_directory, entry.name))) continue;
    // Directories are left out even when their names match the pattern.
    if (!entry.status.is_directory && DosWildcardMatch(pattern, entry.name)) {
      names.push_back(entry.name);
    }
  }
  // The order is by character code and not by letter: `TOP.TXT` comes before `a.txt`.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) matches.push_back(JoinHostPath(host_directory, name));
  return matches;
}

// The table is kept as a span and the services hold references, so the table and the objects
// behind the services must outlive the interpreter.
Interpreter::Interpreter(InterpreterServices services, std::span<const BuiltinCommand> builtins)
    : services_(std::move(services)), builtins_(builtins) {}

ErrorOr<void> Interpreter::Run(std::string_view command_line, const Redirections& redirections) {
  BuiltinLine line = SplitForBuiltins(command_line);
  if (line.words.empty()) return {};
  const CommandWord& command = line.words.front();
  // A line such as `/usr/bin/sz -b` splits into switches from its first character. It can name no
  // built-in and goes straight to the external path.
  if (!command.is_switch) {
    for (const BuiltinCommand& builtin : builtins_) {
      if (EqualsIgnoringCase(builtin.name, command.text)) {
        return RunBuiltin(builtin, command.text, std::span(line.words).subspan(1),
                          command_line.substr(line.command_end), redirections);
      }
    }
  }
  // Split again from the line itself, because the words above have lost their shape: `prog x/y`
  // must hand over `x/y` and not `x` and `/y`.
  return RunExternal(SplitCommandWords(command_line), redirections);
}

ErrorOr<void> Interpreter::RunWords(std::vector<std::string> words,
                                    const Redirections& redirections) {
  if (words.empty()) return {};
  for (const BuiltinCommand& builtin : builtins_) {
    if (!EqualsIgnoringCase(builtin.name, words.front())) continue;
    std::vector<CommandWord> arguments;
    std::string tail;
    for (size_t i = 1; i < words.size(); ++i) {
      // Only the first character decides here: `/w` is a switch, but `a b/c` stays an ordinary
      // word with its slash.
      arguments.push_back({words[i], words[i].starts_with('/')});
      tail += ' ';
      tail += words[i];
    }
    // The arguments and the tail are locals of this call and reach the built-in as views, so a
    // built-in must copy what it wants to keep.
    return RunBuiltin(builtin, words.front(), arguments, tail, redirections);
  }
  return RunExternal(std::move(words), redirections);
}

// Hands back the error it was given, so that a caller can report and fail in one statement.
ErrorOr<void> Interpreter::Say(std::string_view message, Error error) {
  // Out of descriptors, whatever step met it (a redirection's file, the
  // program's start), is told as such, not as the step's own failure.
  if (error.OutOfDescriptors()) message = kTooManyOpenFiles;
  services_.console.Write(message);
  services_.console.Write("\r\n");
  return error;
}

// The order is resolve, open the input, open the output, run, close. A failure before the run
// returns at once, and the built-in is then not called.
ErrorOr<void> Interpreter::RunBuiltin(const BuiltinCommand& builtin, std::string_view command,
                                      std::span<const CommandWord> words, std::string_view tail,
                                      const Redirections& redirections) {
  DosFs& fs = services_.fs;
  auto streams = ResolveRedirections(redirections);
  if (streams.is_error()) return streams.release_error();
  const RedirectedStream& in = streams.value().input;
  const RedirectedStream& out = streams.value().output;

  // The input is opened first, so that a missing input file leaves an
  // output file as it was.
  std::unique_ptr<ReadStream> input;
  if (in.kind == RedirectedStream::Kind::kFile) {
    auto opened = fs.disk().OpenRead(in.host_path);
    if (opened.is_error()) return Say(kFileNotFound, opened.release_error());
    input = opened.release_value();
  }
  // No redirection and the null device both arrive here without a stream, and both read as the end
  // of input at once.
  if (!input) input = std::make_unique<EmptyInput>();

  std::unique_ptr<CommandOutput> output;
  // Borrowed from output, which owns the object; kept because Close is not part of the
  // CommandOutput interface.
  FileOutput* file_output = nullptr;
  switch (out.kind) {
    case RedirectedStream::Kind::kNone:
      output = std::make_unique<ScreenOutput>(services_.console);
      break;
    case RedirectedStream::Kind::kNull:
      output = std::make_unique<NullOutput>();
      break;
    case RedirectedStream::Kind::kFile: {
      auto opened = fs.disk().OpenWrite(out.host_path, redirections.append);
      if (opened.is_error()) return Say(kFileCreationError, opened.release_error());
      auto file = std::make_unique<FileOutput>(opened.release_value());
      file_output = file.get();
      output = std::move(file);
      break;
    }
  }

  BuiltinContext context{command,           words, tail,           *output, *input,
                         services_.console, fs,    services_.clock};
  // The function returns nothing, so whatever goes wrong inside it does not fail this call; only
  // closing the output file still can.
  builtin.run(context);

  if (file_output != nullptr) {
    auto closed = file_output->Close();
    if (closed.is_error()) {
      Error error = closed.release_error();
      // Only a full disk has its own DOS line here; other errors show their own message.
      return Say(error.dos() == DosError::kDiskFull ? kDiskFull : std::string_view(error.message()),
                 error);
    }
  }
  return {};
}

// An empty path leaves its stream at kNone, and the caller decides what that means: the screen or
// an empty input for a built-in, the given descriptors for a program.
ErrorOr<Interpreter::RedirectedStreams> Interpreter::ResolveRedirections(
    const Redirections& redirections) {
  RedirectedStreams streams;
  if (!redirections.input.empty()) {
    auto resolved = services_.fs.Resolve(redirections.input);
    // Say returns an ErrorOr<void>, so the error is taken out again to fit this method's other
    // result type.
    if (resolved.is_error()) return Say(kFileNotFound, resolved.release_error()).release_error();
    if (resolved.value().is_null_device) {
      streams.input.kind = RedirectedStream::Kind::kNull;
    } else if (!resolved.value().exists || resolved.value().is_directory) {
      return Say(kFileNotFound,
                 Error::Dos(DosError::kFileNotFound, "no file " + redirections.input))
          .release_error();
    } else {
      streams.input = {RedirectedStream::Kind::kFile, resolved.value().host_path};
    }
  }
  if (!redirections.output.empty()) {
    auto resolved = services_.fs.Resolve(redirections.output);
    if (resolved.is_error()) {
      return Say(kFileCreationError, resolved.release_error()).release_error();
    }
    if (resolved.value().is_null_device) {
      // Unlike the input, the output need not exist yet; a directory is the only kind of existing
      // entry refused here.
      streams.output.kind = RedirectedStream::Kind::kNull;
    } else if (resolved.value().is_directory) {
      return Say(kFileCreationError,
                 Error::Dos(DosError::kAccessDenied, redirections.output + " is a directory"))
          .release_error();
    } else {
      streams.output = {RedirectedStream::Kind::kFile, resolved.value().host_path};
    }
  }
  return streams;
}

// A word that cannot be resolved is passed on as typed. `C:\NUL` becomes /dev/null, but a plain
// `nul` is no path word and stays `nul`.
std::string Interpreter::HostWord(const std::string& word) {
  if (!IsDosPathWord(word)) return word;
  auto resolved = services_.fs.Resolve(word);
  if (resolved.is_error()) return word;
  if (resolved.value().is_null_device) return "/dev/null";
  return resolved.value().host_path;
}

ErrorOr<void> Interpreter::RunExternal(std::vector<std::string> words,
                                       const Redirections& redirections) {
  if (words.empty()) return {};

  SpawnRequest request;
  std::string name = HostWord(words.front());
  // The program is looked for before the redirections are resolved, so an unknown command says so
  // whatever its files are.
  auto program = services_.spawner.Find(name, services_.search_path);
  if (!program) {
    return Say(kBadCommand, Error::Dos(DosError::kFileNotFound, "no program " + words.front()));
  }
  request.program = *program;
  // The first argument is the name after path mapping, not the place where the search found it.
  request.argv.push_back(name);
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (IsDosPathWord(word)) {
      // Only path words come this far, so `*.TXT` without a drive or a backslash reaches the
      // program as typed.
      if (HasDosWildcard(DosLastPart(word))) {
        std::vector<std::string> matches = ExpandDosWildcard(services_.fs, word);
        if (matches.empty()) {
          // Without a match the program gets the pattern as it was written, still in DOS form.
          request.argv.push_back(word);
        } else {
          request.argv.insert(request.argv.end(), matches.begin(), matches.end());
        }
        continue;
      }
    }
    request.argv.push_back(HostWord(word));
  }

  const int screen = services_.console.ScreenFd();
  const ChildStream screen_stream =
      screen >= 0 ? ChildStream::Descriptor(screen) : ChildStream::Null();
  const ChildStream program_stdio = redirections.program_stdio_fd >= 0
                                        ? ChildStream::Descriptor(redirections.program_stdio_fd)
                                        : ChildStream::Null();

  auto streams = ResolveRedirections(redirections);
  if (streams.is_error()) return streams.release_error();
  const RedirectedStream& in = streams.value().input;
  const RedirectedStream& out = streams.value().output;
  switch (in.kind) {
    case RedirectedStream::Kind::kNone:
      request.in = program_stdio;
      break;
    case RedirectedStream::Kind::kNull:
      request.in = ChildStream::Null();
      break;
    case RedirectedStream::Kind::kFile:
      request.in = ChildStream::ReadFile(in.host_path);
      break;
  }
  switch (out.kind) {
    case RedirectedStream::Kind::kNone:
      // Without an output file, the separate output descriptor comes first, then the shared one,
      // then the screen.
      request.out = redirections.program_output_fd >= 0
                        ? ChildStream::Descriptor(redirections.program_output_fd)
                    : redirections.program_stdio_fd >= 0 ? program_stdio
                                                         : screen_stream;
      break;
    case RedirectedStream::Kind::kNull:
      request.out = ChildStream::Null();
      break;
    case RedirectedStream::Kind::kFile:
      request.out = ChildStream::WriteFile(out.host_path, redirections.append);
      break;
  }
  // Standard error stays on the screen when the output is redirected, and is discarded when there
  // is no screen.
  request.err = screen_stream;
  request.watch = redirections.program_watch;

  // The child writes to the screen descriptor itself, so text still held by the console would
  // otherwise show up after the child's.
  services_.console.Flush();
  auto ran = services_.spawner.Run(request);
  if (ran.is_error()) {
    Error error = ran.release_error();
    // The spawner tells by the kind of error which side failed: file not found for the input,
    // access denied for the output, and the rest for the program itself.
    switch (error.dos()) {
      case DosError::kFileNotFound:
        return Say(kFileNotFound, error);
      case DosError::kAccessDenied:
        return Say(kFileCreationError, error);
      default:
        return Say(kBadCommand, error);
    }
  }
  return {};
}

// A console that runs the shell by itself is asked to; otherwise the spawner runs it on the screen
// descriptor, between Suspend and Resume.
ErrorOr<void> Interpreter::RunOperatorShell() {
  Console& console = services_.console;
  const std::string& shell = services_.operator_shell;
  if (console.RunsShellItself()) {
    auto ran = console.RunShell(shell);
    if (ran.is_error()) {
      Error error = ran.release_error();
      console.Write("cannot start the shell " + shell + ": " + error.message() + "\r\n");
      return error;
    }
    return {};
  }
  const int terminal = console.ScreenFd();
  // Checked before Suspend, so that this return leaves no console suspended.
  if (terminal < 0) return Error::Message("no console for the operator's shell");
  console.Suspend();
  auto ran = services_.spawner.RunOnTerminal(shell, {shell}, terminal);
  // Resumed before the result is looked at, so that it happens after a failure too and the message
  // below is written to a console in use again.
  console.Resume();
  if (ran.is_error()) {
    Error error = ran.release_error();
    console.Write("cannot start the shell " + shell + ": " + error.message() + "\r\n");
    return error;
  }
  return {};
}

}  // namespace korvash
