// korvash-hostkit: makes, shows and changes the host's files.
//
//   korvash-hostkit demo DIR [--password TEXT] [--date YYMMDD]
//                   [--logon-minute N] [--node N] [--speed BPS] [--force]
//   korvash-hostkit show FILE [--record N] [--reveal] [--kind NAME]
//   korvash-hostkit set FILE --record N FIELD=VALUE... [--create] [--kind NAME]
//   korvash-hostkit new FILE --records N [--kind NAME] [--force]
//   korvash-hostkit --version
//
// Exit status 0 on success, 1 on an error (one line on standard error), 2
// on a usage error.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/version.h"
#include "hostkit.h"
#include "platform/posix/files.h"

namespace korvash::hostkit {
namespace {

constexpr std::string_view kUsage =
    "usage:\n"
    "  korvash-hostkit demo DIR [--password TEXT] [--date YYMMDD] [--logon-minute N]\n"
    "                  [--node N] [--speed BPS] [--force]\n"
    "  korvash-hostkit show FILE [--record N] [--reveal] [--kind NAME]\n"
    "  korvash-hostkit set FILE --record N FIELD=VALUE [FIELD=VALUE...] [--create] [--kind NAME]\n"
    "  korvash-hostkit new FILE --records N [--kind NAME] [--force]\n"
    "  korvash-hostkit --version\n"
    "kinds: syspaths.cfg, main.cfg, userfile.dat, control.dat, channels.cfg, download.cfg\n";

// Callers pass 1 for results and 2 for messages, so results can be piped on without the messages
// mixed in.
void Print(int fd, std::string_view text) {
  // Nothing more can be done when the standard streams are gone.
  (void)sys::WriteAll(fd, text.data(), text.size());
}

// A fault in the command line itself. It ends in Usage and exit status 2, while an Error from the
// work that follows goes through Fail and ends in 1.
struct UsageError {
  std::string message;
};

// The command line after the command word: options (--name VALUE,
// --name=VALUE, or a flag) and the other words in order.
struct Arguments {
  // An option given twice keeps its last value. The std::less<> comparator lets Value look up a
  // string_view without building a string first.
  std::map<std::string, std::string, std::less<>> values;
  std::vector<std::string> flags;
  std::vector<std::string> words;

  bool Flag(std::string_view name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
  }
  // Keeps "not given" apart from "given but empty": --password= yields an empty string, a missing
  // --password yields nullopt.
  std::optional<std::string> Value(std::string_view name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// Sorts the words after the command into out and returns nullopt on success. Each command passes
// the option names it accepts, so one that belongs to another command is refused as unknown.
std::optional<UsageError> ParseArguments(int argc, char** argv,
                                         std::initializer_list<std::string_view> value_options,
                                         std::initializer_list<std::string_view> flag_options,
                                         Arguments& out) {
  bool options_ended = false;
  // argv[0] is the program and argv[1] the command word, which Run has already read.
  for (int i = 2; i < argc; ++i) {
    std::string_view arg = argv[i];
    // The first -- is dropped, and everything after it is a plain word, so a file whose name
    // begins with dashes can still be given.
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    // Options need two dashes and at least one more character. A single-dash argument such as -x
    // therefore lands among the words and is not reported as an unknown option.
    if (options_ended || arg.size() < 3 || arg.substr(0, 2) != "--") {
      out.words.emplace_back(arg);
      continue;
    }
    std::string_view name = arg.substr(2);
    std::optional<std::string_view> inline_value;
    // Splits at the first equals sign only, so --password=a=b gives the name password and the
    // value a=b.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (std::find(value_options.begin(), value_options.end(), name) != value_options.end()) {
      if (inline_value) {
        out.values[std::string(name)] = std::string(*inline_value);
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like: in --record --create the text
        // --create becomes the value of record, and NumberOption then refuses it.
        out.values[std::string(name)] = argv[++i];
      } else {
        return UsageError{fmt::format("--{} needs a value", name)};
      }
    } else if (std::find(flag_options.begin(), flag_options.end(), name) != flag_options.end() &&
               !inline_value) {
      out.flags.emplace_back(name);
    } else {
      // A flag written with a value, such as --reveal=yes, ends up here too.
      return UsageError{fmt::format("unknown option {}", arg)};
    }
  }
  return std::nullopt;
}

// A whole decimal number within [low, high].
std::optional<int64_t> Number(std::string_view text, int64_t low, int64_t high) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end check is what refuses
  // 12x. A value too large for int64_t sets ec. A leading minus is read, but a plus sign or a
  // space is not.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

// A missing option is no error and leaves out as it was, so the caller decides whether it is
// required: RunSet and RunNew insist on theirs, while RunShow takes a missing --record to mean all
// records.
std::optional<UsageError> NumberOption(const Arguments& args, std::string_view name, int64_t low,
                                       int64_t high, std::optional<int64_t>& out) {
  auto text = args.Value(name);
  if (!text) return std::nullopt;
  out = Number(*text, low, high);
  if (!out) return UsageError{fmt::format("--{} wants a number from {} to {}", name, low, high)};
  return std::nullopt;
}

// The record kind of a file: --kind, or else the file's name.
std::optional<UsageError> KindOf(const Arguments& args, const std::string& file,
                                 const RecordKindInfo*& kind) {
  // A given --kind settles the matter: an unknown name is an error and does not fall back to the
  // file name. When this returns nullopt, kind is not null, which Show, Set and New rely on
  // because they dereference it unchecked.
  if (auto name = args.Value("kind")) {
    kind = RecordKindByName(*name);
    if (kind == nullptr) return UsageError{fmt::format("unknown kind {}", *name)};
    return std::nullopt;
  }
  kind = RecordKindForFileName(file);
  if (kind == nullptr) {
    return UsageError{
        fmt::format("cannot tell the record kind of {} from its name; give --kind", file)};
  }
  return std::nullopt;
}

int Fail(const Error& error) {
  Print(2, fmt::format("korvash-hostkit: {}\n", error.message()));
  return kExitError;
}

int Usage(const UsageError& error) {
  Print(2,
        fmt::format("korvash-hostkit: {} (korvash-hostkit help shows the usage)\n", error.message));
  return kExitUsage;
}

int RunDemo(const Arguments& args) {
  if (args.words.size() != 1) return Usage({"demo wants one folder"});
  DemoRequest request;
  request.dir = args.words[0];
  request.password = args.Value("password");
  request.replace = args.Flag("force");
  if (request.password && request.password->find_first_of("\r\n") != std::string::npos) {
    return Usage({"--password cannot hold a line end"});
  }
  if (auto date = args.Value("date")) {
    bool ok = date->size() == 6 && date->find_first_not_of("0123456789") == std::string::npos;
    if (!ok) return Usage({"--date wants six digits, YYMMDD"});
    request.date = *date;
  }
  std::optional<int64_t> minute, node, speed;
  if (auto e = NumberOption(args, "logon-minute", 0, 1439, minute)) return Usage(*e);
  if (auto e = NumberOption(args, "node", 0, 64, node)) return Usage(*e);
  if (auto e = NumberOption(args, "speed", 0, 2147483647, speed)) return Usage(*e);
  if (minute) request.logon_minute = static_cast<int>(*minute);
  if (node) request.node = static_cast<int>(*node);
  if (speed) request.speed = static_cast<int32_t>(*speed);

  auto result = WriteDemo(request);
  if (result.is_error()) return Fail(result.error());
  Print(1, fmt::format("host = {}\nsysop = {}\npassword = {}\n", request.dir, result.value().sysop,
                       result.value().password));
  return kExitOk;
}

int RunShow(const Arguments& args) {
  if (args.words.size() != 1) return Usage({"show wants one file"});
  ShowRequest request;
  request.file = args.words[0];
  request.reveal = args.Flag("reveal");
  if (auto e = KindOf(args, request.file, request.kind)) return Usage(*e);
  std::optional<int64_t> record;
  if (auto e = NumberOption(args, "record", 1, INT32_MAX, record)) return Usage(*e);
  request.record = record;
  auto result = Show(request);
  if (result.is_error()) return Fail(result.error());
  Print(1, result.value().text);
  // A warning does not change the exit status: the records were shown, so this still counts as
  // success.
  if (!result.value().warning.empty())
    Print(2, "korvash-hostkit: " + result.value().warning + "\n");
  return kExitOk;
}

int RunSet(const Arguments& args) {
  if (args.words.empty()) return Usage({"set wants a file"});
  SetRequest request;
  request.file = args.words[0];
  request.create = args.Flag("create");
  if (auto e = KindOf(args, request.file, request.kind)) return Usage(*e);
  std::optional<int64_t> record;
  if (auto e = NumberOption(args, "record", 1, INT32_MAX, record)) return Usage(*e);
  if (!record) return Usage({"set wants --record N"});
  request.record = *record;
  if (args.words.size() < 2) return Usage({"set wants at least one FIELD=VALUE"});
  // Word 0 is the file; the rest are assignments, kept in the order given.
  for (size_t i = 1; i < args.words.size(); ++i) {
    const std::string& word = args.words[i];
    // The first equals sign ends the field name, so A=B=C sets A to B=C. FIELD= passes on an empty
    // value, while =VALUE is refused for lack of a name.
    size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0) {
      return Usage({fmt::format("{} is not FIELD=VALUE", word)});
    }
    request.assignments.emplace_back(word.substr(0, eq), word.substr(eq + 1));
  }
  auto result = Set(request);
  if (result.is_error()) return Fail(result.error());
  return kExitOk;
}

int RunNew(const Arguments& args) {
  if (args.words.size() != 1) return Usage({"new wants one file"});
  NewRequest request;
  request.file = args.words[0];
  request.replace = args.Flag("force");
  if (auto e = KindOf(args, request.file, request.kind)) return Usage(*e);
  std::optional<int64_t> records;
  // Zero is allowed and makes an empty file. New sets a lower upper limit of its own.
  if (auto e = NumberOption(args, "records", 0, INT32_MAX, records)) return Usage(*e);
  if (!records) return Usage({"new wants --records N"});
  request.records = *records;
  auto result = New(request);
  if (result.is_error()) return Fail(result.error());
  return kExitOk;
}

int Run(int argc, char** argv) {
  if (argc < 2) return Usage({"no command given"});
  std::string_view command = argv[1];
  if (command == "help" || command == "--help" || command == "-h") {
    Print(1, kUsage);
    return kExitOk;
  }
  if (command == "--version") {
    Print(1, fmt::format("korvash-hostkit {}\n", kKorvashVersion));
    return kExitOk;
  }
  Arguments args;
  std::optional<UsageError> error;
  if (command == "demo") {
    error = ParseArguments(argc, argv, {"password", "date", "logon-minute", "node", "speed"},
                           {"force"}, args);
    if (!error) return RunDemo(args);
  } else if (command == "show") {
    error = ParseArguments(argc, argv, {"record", "kind"}, {"reveal"}, args);
    if (!error) return RunShow(args);
  } else if (command == "set") {
    error = ParseArguments(argc, argv, {"record", "kind"}, {"create"}, args);
    if (!error) return RunSet(args);
  } else if (command == "new") {
    error = ParseArguments(argc, argv, {"records", "kind"}, {"force"}, args);
    if (!error) return RunNew(args);
  } else {
    error = UsageError{fmt::format("unknown command {}", command)};
  }
  return Usage(*error);
}

}  // namespace
}  // namespace korvash::hostkit

int main(int argc, char** argv) {
  return korvash::hostkit::Run(argc, argv);
}
