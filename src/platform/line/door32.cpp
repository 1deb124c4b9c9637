/*
 * Turns the text of a DOOR32.SYS into a line address in two stages. ParseDoor32Sys splits the text
 * and checks three of its values without touching the system; ReadDoor32Line reads the file, hands
 * it to the parser, then tests the named descriptor against what the comm type promises. Each
 * stage stops at the first thing wrong, and the reader puts the path in front of the message.
 */
#include "platform/line/door32.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <vector>

#include "platform/posix/files.h"
#include "platform/posix/sockets.h"
#include "platform/posix/terminal.h"

namespace korvash {

namespace {

constexpr size_t kLinesUsed = 11;
// The largest 32-bit signed value, so a number that passes fits the casts to int below.
constexpr int64_t kLargestNumber = 2147483647;

// The file's lines, each ended by CR LF, LF or CR; a last line without an
// end counts too.
std::vector<std::string_view> Lines(std::string_view text) {
  // The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    // CR LF is stepped over as one end, so "2\r\n5" gives two lines; two LFs in a row give an
    // empty line, which keeps later values at their line numbers.
    at = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A whole decimal number, a minus sign allowed.
std::optional<int64_t> WholeNumber(std::string_view text) {
  text = Trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Tested after the sign is gone, so a lone "-" is refused. Ten digits can't overflow the sum:
  // "9999999999" gets through the loop and fails the comparison after it.
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > kLargestNumber) return std::nullopt;
  return negative ? -value : value;
}

// Shown quoted in a message: at most 40 bytes, controls as '?'.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text.substr(0, 40)) {
    // A plain char may be signed; bytes from 0x80 up would then compare as below 0x20 and turn
    // into '?'.
    const auto byte = static_cast<unsigned char>(c);
    out += (byte < 0x20 || byte == 0x7F) ? '?' : c;
  }
  if (text.size() > 40) out += "...";
  return out + "\"";
}

Error Garbled(size_t line, std::string_view what, std::string_view value) {
  return Error::Message("line " + std::to_string(line) + " (" + std::string(what) + ") is " +
                        Quoted(value) + ", not " + (line == 1 ? "0, 1 or 2" : "a whole number"));
}

}  // namespace

ErrorOr<Door32Drop> ParseDoor32Sys(std::string_view text) {
  const std::vector<std::string_view> lines = Lines(text);
  if (lines.size() < kLinesUsed) {
    return Error::Message("it holds " + std::to_string(lines.size()) + " line" +
                          (lines.size() == 1 ? "" : "s") + ", fewer than the " +
                          std::to_string(kLinesUsed) + " of DOOR32.SYS");
  }
  Door32Drop drop;
  std::optional<int64_t> comm = WholeNumber(lines[0]);
  if (!comm || *comm < 0 || *comm > 2) return Garbled(1, "the comm type", lines[0]);
  drop.comm = static_cast<Door32Drop::Comm>(*comm);
  std::optional<int64_t> handle = WholeNumber(lines[1]);
  // A handle of -1 passes here; ReadDoor32Line refuses it unless the comm type is 0.
  if (!handle) return Garbled(2, "the comm or socket handle", lines[1]);
  drop.handle = *handle;
  std::optional<int64_t> node = WholeNumber(lines[10]);
  if (!node || *node < 0) return Garbled(11, "the node number", lines[10]);
  drop.node = static_cast<int>(*node);
  return drop;
}

ErrorOr<Door32Line> ReadDoor32Line(const std::string& path) {
  const std::string where = "KORVASH_LINE door32:" + path + ": ";
  // O_NONBLOCK keeps a FIFO at this path from blocking the open until a writer comes, and O_NOCTTY
  // keeps a terminal there from becoming the controlling one.
  auto opened = sys::Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened.is_error()) return Error::Message(where + opened.error().message());
  const int fd = opened.value();
  std::string text;
  // A lambda, so that an early return inside it still reaches the Close below.
  auto read = [&]() -> ErrorOr<void> {
    const struct stat status = TRY(sys::Fstat(fd));
    if (!S_ISREG(status.st_mode)) return Error::Message("not a regular file");
    std::array<char, 4096> buffer;
    for (;;) {
      const size_t got = TRY(sys::Read(fd, buffer.data(), buffer.size()));
      if (got == 0) return {};
      text.append(buffer.data(), got);
      if (text.size() > kDoor32SysLimit) {
        return Error::Message("larger than " + std::to_string(kDoor32SysLimit) + " bytes");
      }
    }
  };
  auto done = read();
  // Closed before the handle is checked: a new descriptor takes the lowest free number, and this
  // one could otherwise pass for the handle the file names.
  sys::Close(fd);
  if (done.is_error()) return Error::Message(where + done.error().message());
  auto drop = ParseDoor32Sys(text);
  if (drop.is_error()) return Error::Message(where + drop.error().message());

  Door32Line line;
  line.node = drop.value().node;
  // The address stays empty and the handle is not looked at.
  if (drop.value().comm == Door32Drop::Comm::kLocal) return line;
  const int64_t handle = drop.value().handle;
  const bool telnet = drop.value().comm == Door32Drop::Comm::kTelnet;
  const std::string named = std::string(telnet ? "socket" : "comm") + " handle " +
                            std::to_string(handle) + " (comm type " + (telnet ? "2" : "1") + ")";
  // The range test comes first, so only a value that fits is cast to int; reading the status flags
  // then fails on a closed descriptor and changes nothing on an open one.
  if (handle <= 0 || handle > kLargestNumber ||
      sys::GetStatusFlags(static_cast<int>(handle)).is_error()) {
    return Error::Message(where + named + " is not an open descriptor of this program");
  }
  const int fd_number = static_cast<int>(handle);
  if (telnet && !sys::IsSocket(fd_number))
    return Error::Message(where + named + " is not a socket");
  if (!telnet && !sys::IsATty(fd_number)) {
    return Error::Message(where + named + " is not a terminal (a serial device)");
  }
  LineAddress address;
  address.kind = telnet ? LineAddress::Kind::kTelnetFd : LineAddress::Kind::kFd;
  address.fd = fd_number;
  line.address = address;
  return line;
}

}  // namespace korvash
