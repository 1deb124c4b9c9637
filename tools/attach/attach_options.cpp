/*
 * Turns the command line into a request and, for an attach, a socket path, without touching the
 * file system or printing. Help and version are settled from the first word alone; otherwise one
 * pass over the words collects the watch flag and a single target, which is then read as a node
 * number or kept as a path. Mistakes come back as an Error holding the line to show, so the caller
 * decides on output and exit status.
 */
#include "attach_options.h"

#include <algorithm>
#include <charconv>

#include "base/version.h"

namespace korvash::attach {
namespace {

// Inclusive: 64 is accepted and 65 is refused.
constexpr int kLastNode = 64;

// False for an empty word and for one with a sign, so "+5" is taken as a path.
bool AllDigits(std::string_view word) {
  return !word.empty() &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// The folder comes from kRuntimeFolder, so the help names the same place that the parser uses.
std::string UsageText() {
  return "usage: korvash-attach [--watch] PATH|N\n"
         "       korvash-attach --help | --version\n"
         "Attaches this terminal to the local console that a Korvash node serves on a\n"
         "socket (KORVASH_CONSOLE=socket:PATH).  N is node N's socket in " +
         std::string(kRuntimeFolder) +
         "\n"
         "(" +
         std::string(kRuntimeFolder) +
         "/nodeN.sock, as the shipped service recipes make it).\n"
         "  --watch     watch only: never type, never take the keyboard\n"
         "Keys: Ctrl-] then d (or q) detaches, k takes the keyboard, Ctrl-] sends Ctrl-].\n"
         "KORVASH_CONSOLE_CHARSET: utf8 shows code page 437 as UTF-8, cp437 passes it\n"
         "as it is (default: from the locale).\n";
}

std::string VersionText() {
  return "korvash-attach " + std::string(kKorvashVersion) + "\n";
}

ErrorOr<AttachOptions> ParseAttachArguments(std::span<const char* const> arguments) {
  AttachOptions options;
  if (!arguments.empty()) {
    // Only the first word is looked at here, and whatever follows it is ignored. A later "--help"
    // reaches the loop and is an unknown option.
    const std::string_view first = arguments[0];
    if (first == "--help" || first == "-h") {
      options.request = AttachOptions::Request::kHelp;
      return options;
    }
    if (first == "--version") {
      options.request = AttachOptions::Request::kVersion;
      return options;
    }
  }
  std::string target;
  // Kept apart from target because an empty word also counts as one: "" followed by "1" is refused
  // as two targets.
  bool have_target = false;
  bool options_ended = false;
  for (const char* argument : arguments) {
    const std::string_view word = argument;
    // Only the first "--" is swallowed; after it, words that begin with a dash are targets, a
    // second "--" included. A lone "-" is a target anywhere.
    if (!options_ended && word == "--") {
      options_ended = true;
    } else if (!options_ended && word == "--watch") {
      options.watch = true;
    } else if (!options_ended && word.size() > 1 && word[0] == '-') {
      return Error::Message("korvash-attach: unknown option " + std::string(word));
    } else if (have_target) {
      return Error::Message("korvash-attach: one node or socket at a time");
    } else {
      target = std::string(word);
      have_target = true;
    }
  }
  if (!have_target || target.empty()) {
    return Error::Message("korvash-attach: which node? Give its socket's path or its number");
  }
  // One character that is not a digit makes the word a path, so a socket named 3 in the working
  // directory is written "./3".
  if (AllDigits(target)) {
    int node = -1;
    auto [end, error] = std::from_chars(target.data(), target.data() + target.size(), node);
    // A number too large for int leaves node at -1, which would pass the range test, so the
    // conversion's own error is checked too.
    if (error != std::errc() || end != target.data() + target.size() || node > kLastNode) {
      return Error::Message("korvash-attach: node numbers run from 0 to " +
                            std::to_string(kLastNode));
    }
    // Built from the parsed number, not the typed word, so "007" gives node7.sock.
    options.socket_path = std::string(kRuntimeFolder) + "/node" + std::to_string(node) + ".sock";
  } else {
    options.socket_path = target;
  }
  return options;
}

}  // namespace korvash::attach
