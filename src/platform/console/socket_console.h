// The local console served on a Unix-domain socket (KORVASH_CONSOLE=
// socket:PATH), for operators who attach with korvash-attach from any
// terminal of the machine.
//
// The socket is PATH, or node<N>.sock in PATH when PATH is a folder; the
// folder must exist and belong to the node's user.  It is created with mode
// 0600 (under a umask, so that nobody else can connect before a chmod); a
// socket there that nobody answers is replaced, anything else is an error
// that changes nothing.  It is removed on every way out.
//
// The screen is kept by a terminal model (ScreenModel) fed lazily from the
// output, so that nobody attached costs next to nothing; an operator who
// attaches is sent the screen as it stands, then the output as it comes
// (attach_wire.h holds the protocol).  Any number may watch, each with a
// bounded output buffer: one that falls behind is dropped from the stream
// and sent the screen afresh once it has caught up.  One holds the
// keyboard; that operator's keys are the console's keys, read as a tty
// console in cp437 reads its bytes; keys of the others are dropped.  Every
// socket is non-blocking and served from the program's waits only (through
// one event set, InputFd(), and Serve()); a connection that has not said
// hello within options.hello_wait is closed, from the same waits (a timer
// in the event set).  Attach, detach and each change
// of the keyboard go to standard error with the operator's name and pid.
//
// The operator's shell (F5) runs on a pseudo-terminal of the console's own,
// whose output goes to the console's screen and whose input is the keys of
// the operator who holds the keyboard.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/console/console.h"
#include "platform/posix/processes.h"

namespace korvash {

struct SocketConsoleOptions {
  std::string path;  // PATH of socket:PATH
  int node = 0;
  // The charset of the operator's shell's terminal: utf8 converts between
  // its UTF-8 and the console's code page 437.
  ConsoleCharset charset = ConsoleCharset::kUtf8;
  // The operator's shell's limits: those the program started with.
  sys::ChildLimits child_limits;
  // How long a connection may take to say hello before it is closed (it
  // holds one of the places for connections meanwhile).
  std::chrono::milliseconds hello_wait = std::chrono::seconds(5);
};

// The socket's path for socket:PATH: PATH, or node<N>.sock in it when it is
// a folder.
std::string SocketConsolePath(const std::string& path, int node);

// Creates the socket and serves it.  Errors (nothing is changed by them):
// the folder missing or another user's, a path too long for a socket, a
// file, link or live socket at the path, a socket that cannot be made.
ErrorOr<std::unique_ptr<Console>> OpenSocketConsole(const SocketConsoleOptions& options);

}  // namespace korvash
