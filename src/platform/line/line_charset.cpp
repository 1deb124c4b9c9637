#include "platform/line/line_charset.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/cp437.h"
#include "base/text.h"
#include "platform/posix/signals.h"

namespace korvash {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A code page 437 byte is at most three bytes of UTF-8.
constexpr size_t kMostUtf8PerByte = 3;

std::string_view Chars(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

class CharsetLink : public Link {
 public:
  CharsetLink(std::unique_ptr<Link> link, LineCharset charset, std::chrono::milliseconds auto_wait)
      : link_(std::move(link)),
        decided_(charset != LineCharset::kAuto),
        utf8_(charset == LineCharset::kUtf8),
        auto_wait_(auto_wait) {}

  ErrorOr<void> Open() override {
    TRY(link_->Open());
    if (!decided_) Decide();
    return {};
  }
  bool Connected() const override { return link_->Connected(); }

  size_t Receive(std::span<uint8_t> buffer) override {
    if (!held_.empty()) return HandOutHeld(buffer);
    if (!utf8_) return link_->Receive(buffer);
    // No piece gives more bytes than it holds, so what is read fits; a
    // piece that ends inside a character gives nothing yet, and the next
    // read may complete it.
    for (;;) {
      scratch_.resize(buffer.size());
      const size_t got = link_->Receive(scratch_);
      if (got == 0) return 0;
      converted_.clear();
      reader_.Feed(Chars(std::span<const uint8_t>(scratch_.data(), got)), converted_);
      if (!converted_.empty()) {
        std::copy(converted_.begin(), converted_.end(), buffer.begin());
        return converted_.size();
      }
    }
  }

  bool WaitForInput(std::chrono::milliseconds timeout) override {
    return !held_.empty() || link_->WaitForInput(timeout);
  }

  void Send(std::span<const uint8_t> bytes) override {
    if (!utf8_) return link_->Send(bytes);
    converted_.clear();
    cp437::AppendScreenUtf8(Chars(bytes), converted_);
    link_->Send(std::string_view(converted_));
  }
  void Flush() override { link_->Flush(); }
  std::optional<std::chrono::steady_clock::time_point> FlushDue() const override {
    return link_->FlushDue();
  }
  size_t SendRoom(std::chrono::milliseconds wait) override {
    // Room for the program's bytes in their largest form.
    const size_t room = link_->SendRoom(wait);
    return utf8_ ? room / kMostUtf8PerByte : room;
  }
  void DiscardOutput() override { link_->DiscardOutput(); }
  uint64_t DroppedOutput() const override { return link_->DroppedOutput(); }
  ModemStatus Status() override { return link_->Status(); }
  void SetDtr(bool raise) override { link_->SetDtr(raise); }
  void SetRts(bool raise) override { link_->SetRts(raise); }

  void WipeReceived() override {
    for (std::string* text : {&held_, &converted_}) {
      text->resize(text->capacity());
      text->assign(text->size(), '\0');
      text->clear();
    }
    std::fill(scratch_.begin(), scratch_.end(), uint8_t{0});
    reader_.Reset();
    link_->WipeReceived();
  }
  std::optional<std::string> TerminalType() const override { return link_->TerminalType(); }
  int WaitFd() const override { return link_->WaitFd(); }

  ErrorOr<std::unique_ptr<LentLine>> Lend() override {
    // The transfer program's bytes are its own; a character the caller had
    // begun to type before it does not continue after it.
    reader_.Reset();
    return link_->Lend();
  }

 private:
  // Waits for the caller's terminal type, up to `auto_wait_`, and takes the
  // charset it means; what the caller sends meanwhile is kept for Receive().
  void Decide() {
    const auto deadline = SteadyClock::now() + auto_wait_;
    std::string raw;
    std::array<uint8_t, 1024> chunk;
    for (;;) {
      std::optional<std::string> type = link_->TerminalType();
      if (type) {
        utf8_ = TerminalTypeIsUtf8(*type);
        break;
      }
      const auto now = SteadyClock::now();
      if (now >= deadline || !link_->Connected() || SignalPending()) break;
      link_->Flush();  // the question goes out before the wait
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      if (link_->WaitForInput(left)) {
        while (size_t got = link_->Receive(chunk)) {
          raw.append(Chars(std::span<const uint8_t>(chunk.data(), got)));
        }
      } else if (!SignalPending()) {
        DrainSignalWakeFd();  // a wake-up left over from a signal already taken
      }
    }
    decided_ = true;
    if (utf8_) {
      reader_.Feed(raw, held_);
      raw.assign(raw.size(), '\0');
    } else {
      held_ = std::move(raw);
    }
    std::fill(chunk.begin(), chunk.end(), uint8_t{0});
  }

  size_t HandOutHeld(std::span<uint8_t> buffer) {
    const size_t n = std::min(buffer.size(), held_.size());
    std::copy_n(held_.begin(), n, buffer.begin());
    held_.replace(0, n, n, '\0');  // what the caller typed may be a password
    held_.erase(0, n);
    return n;
  }

  std::unique_ptr<Link> link_;
  bool decided_;
  bool utf8_;
  std::chrono::milliseconds auto_wait_;
  cp437::Utf8Reader reader_;
  std::vector<uint8_t> scratch_;
  std::string converted_;
  std::string held_;  // the caller's bytes (code page 437) read before the charset was known
};

}  // namespace

ErrorOr<LineCharset> ParseLineCharset(std::string_view text) {
  const std::string name = AsciiLowerCase(text);
  if (name.empty() || name == "cp437") return LineCharset::kCp437;
  if (name == "utf8" || name == "utf-8") return LineCharset::kUtf8;
  if (name == "auto") return LineCharset::kAuto;
  return Error::Message("KORVASH_LINE_CHARSET must be cp437, utf8 or auto, not \"" +
                        std::string(text) + "\"");
}

bool TerminalTypeIsUtf8(std::string_view terminal_type) {
  const std::string name = AsciiLowerCase(terminal_type);
  if (name.find("utf8") != std::string::npos || name.find("utf-8") != std::string::npos) {
    return true;
  }
  // The family is the name up to its first variant mark: xterm-256color,
  // screen.xterm-256color, rxvt-unicode.
  const std::string family = name.substr(0, name.find_first_of("-."));
  static constexpr std::string_view kUtf8Families[] = {
      "xterm", "rxvt",  "screen", "tmux",    "linux",   "konsole", "gnome", "alacritty", "foot",
      "putty", "iterm", "iterm2", "wezterm", "contour", "vte",     "st",    "kitty",     "mintty"};
  return std::find(std::begin(kUtf8Families), std::end(kUtf8Families), family) !=
         std::end(kUtf8Families);
}

std::unique_ptr<Link> WithLineCharset(std::unique_ptr<Link> link, LineCharset charset,
                                      std::chrono::milliseconds auto_wait) {
  if (charset == LineCharset::kCp437) return link;
  return std::make_unique<CharsetLink>(std::move(link), charset, auto_wait);
}

}  // namespace korvash
