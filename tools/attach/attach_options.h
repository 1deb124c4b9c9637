// The command line of korvash-attach.
//
//   korvash-attach [--watch] PATH|N
//   korvash-attach --help | --version
//
// PATH is a node's console socket; a number N alone is node N's socket in
// the folder that the shipped service recipes give the nodes
// (kRuntimeFolder).  A word that holds a slash is always a path.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace korvash::attach {

inline constexpr std::string_view kRuntimeFolder = "/run/korvash";

struct AttachOptions {
  enum class Request { kAttach, kHelp, kVersion };
  Request request = Request::kAttach;
  std::string socket_path;
  bool watch = false;
};

// The arguments after the program's name.  An Error is a usage error: its
// message is the line to print before the usage.
ErrorOr<AttachOptions> ParseAttachArguments(std::span<const char* const> arguments);

std::string UsageText();
std::string VersionText();

}  // namespace korvash::attach
