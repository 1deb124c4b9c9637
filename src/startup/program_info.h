// What `korvash --version` and `korvash --help` print.  They are taken only
// as the whole first argument, before any node number is read; every other
// command tail is a node number, exactly as the host gives it.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace korvash {

// The text to print on standard output, when the first argument asks for
// it; nothing otherwise.
std::optional<std::string> InformationRequest(std::span<const char* const> arguments);

}  // namespace korvash
