/*
 * Turns a first argument of --version or --help into finished text and gives nothing for any
 * other, so that the caller can go on with a normal start. It prints nothing itself and touches no
 * session, file or setting, which lets it run before all of them.
 */
#include "startup/program_info.h"

#include <fmt/format.h>

#include <string_view>

#include "base/version.h"

namespace korvash {

namespace {

// The settings are listed by the names an operator has to type, and the tests look for those names
// in this text, so a renamed variable must be changed here as well.
constexpr std::string_view kHelp =
    "usage: korvash NODE\n"
    "       korvash --version | --help\n"
    "\n"
    "The remote sysop shell for one node of a BBS.  The host starts it in its own\n"
    "folder (where syspaths.cfg and MAIN.CFG are) with the node number as the\n"
    "command tail: 1 to 64 for a caller's node, 0 for the local console.  A node\n"
    "outside 0..64 ends at once.  The exit status is always 0.\n"
    "\n"
    "Settings (environment variables):\n"
    "  KORVASH_DRIVES           DOS drives on host folders, e.g. C=/srv/bbs;D=/mnt/files\n"
    "                           (default C=/)\n"
    "  KORVASH_LINE             the caller's line: telnet-fd:N, fd:N, stdio, tty:PATH,\n"
    "                           door32:PATH, telnet-listen:HOST:PORT, listen:HOST:PORT\n"
    "  KORVASH_LINE_CHARSET     the caller's charset: cp437, utf8 or auto (default cp437)\n"
    "  KORVASH_CONSOLE          the local console: tty, none or fd:N (default tty)\n"
    "  KORVASH_CONSOLE_CHARSET  utf8 or cp437 (default: from the locale)\n"
    "  KORVASH_CLOCK_FILE       a file holding the program clock's offset in seconds\n"
    "  KORVASH_MACHINE          a file of name = value lines fixing the hardware probes\n"
    "  KORVASH_FOSSIL           absent: no FOSSIL driver answers\n"
    "  KORVASH_REBOOT           a command run with /bin/sh -c instead of a restart\n"
    "  KORVASH_TRANSCRIPT       a file, or a folder (one file per session), for an\n"
    "                           asciicast v2 transcript of what the caller saw\n"
    "  SHELL                    the operator's shell for the DOS-shell key (F5)\n"
    "\n"
    "See korvash(1).\n";

}  // namespace

std::optional<std::string> InformationRequest(std::span<const char* const> arguments) {
  // A null entry is turned away before the next line, because a string_view must not be made from
  // a null pointer.
  if (arguments.empty() || arguments[0] == nullptr) return std::nullopt;
  const std::string_view first = arguments[0];
  // The comparison covers the whole argument and heeds case: "--version " and "--Help" fall
  // through to the empty result.
  if (first == "--version") return fmt::format("korvash {}\n", kKorvashVersion);
  if (first == "--help") return std::string(kHelp);
  return std::nullopt;
}

}  // namespace korvash
