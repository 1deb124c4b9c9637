// The caller's character set (KORVASH_LINE_CHARSET) and the link that
// speaks it.
//
//   - cp437 (the default): the program's code page 437 bytes go to the
//     caller as they are, and the caller's bytes come in as they are.
//   - utf8: what the caller is sent is code page 437 shown as UTF-8, as the
//     console's utf8 charset shows it (07, 08, 09, 0A, 0D and ESC stay
//     controls, every other byte becomes its character: the boxes as box
//     drawing, 01 as the smiley), and what the caller types is UTF-8 turned
//     into code page 437 (a character without a code page 437 form, or a
//     broken sequence, is dropped, as at the console).  Colours, cursor
//     moves and the telnet framing are unchanged: the escape sequences are
//     ASCII, and the framing is done on the converted bytes.
//   - auto: utf8 when the caller's terminal program reports a terminal type
//     that shows UTF-8 (TerminalTypeIsUtf8), else cp437.  Only a telnet line
//     can report one; the link asks at Open() and waits up to `auto_wait`
//     for the answer (what the caller types meanwhile is kept).
//
// A download's transfer bytes are never converted: Lend() hands out the
// line itself.  The session transcript, which wraps this link, records the
// code page 437 bytes the program sent.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "platform/line/link.h"

namespace korvash {

enum class LineCharset { kCp437, kUtf8, kAuto };

// A KORVASH_LINE_CHARSET value; empty is cp437.  The error says what is
// wrong with it.
ErrorOr<LineCharset> ParseLineCharset(std::string_view text);

// Whether a terminal type reported by a telnet client names a terminal that
// shows UTF-8: xterm and its kin (xterm-256color, xterm-kitty), rxvt, screen,
// tmux, linux (the Linux console), konsole, gnome, alacritty, foot, putty,
// iterm, wezterm, contour, vte, st, or any name that says utf8 / utf-8.  In
// any letter case.  BBS terminals (ansi, ansi-bbs, syncterm, pcansi) and the
// VT names mean code page 437.
bool TerminalTypeIsUtf8(std::string_view terminal_type);

inline constexpr std::chrono::milliseconds kTerminalTypeWait{2000};

// `link` in `charset`; cp437 gives `link` itself.
std::unique_ptr<Link> WithLineCharset(std::unique_ptr<Link> link, LineCharset charset,
                                      std::chrono::milliseconds auto_wait = kTerminalTypeWait);

}  // namespace korvash
