/*
 * Wraps one Link in another that passes most calls straight through and copies outgoing bytes into
 * a Transcript on the way. The wrapper owns both, and the transcript stays null until Open() has
 * succeeded, so every use tests it first. In the calls that touch both, the order is set: Send()
 * records before passing the bytes on, Flush() serves the line first, and Lend() writes out what
 * is gathered before the line is handed over.
 */
#include "platform/line/transcript_link.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace korvash {

namespace {

class TranscriptLink : public Link {
 public:
  TranscriptLink(std::unique_ptr<Link> link, TranscriptSettings settings)
      : link_(std::move(link)), settings_(std::move(settings)) {}
  ~TranscriptLink() override {
    // The link sends what is queued as it goes; the transcript ends with it.
    link_.reset();
    transcript_.reset();
  }

  ErrorOr<void> Open() override {
    auto opened = link_->Open();
    // A second successful Open() keeps the transcript that is already there; a failed one creates
    // none.
    if (!opened.is_error() && !transcript_) transcript_ = Transcript::Open(settings_);
    return opened;
  }
  bool Connected() const override { return link_->Connected(); }
  size_t Receive(std::span<uint8_t> buffer) override { return link_->Receive(buffer); }
  bool WaitForInput(std::chrono::milliseconds timeout) override {
    return link_->WaitForInput(timeout);
  }
  void Send(std::span<const uint8_t> bytes) override {
    if (transcript_ && link_->Connected()) transcript_->Record(bytes);
    link_->Send(bytes);
  }
  void Flush() override {
    link_->Flush();
    if (transcript_) transcript_->Flush();
  }
  std::optional<std::chrono::steady_clock::time_point> FlushDue() const override {
    auto due = link_->FlushDue();
    // The earlier deadline wins: with the link due in 40 ms and the transcript in 15, the answer
    // is 15. If just one is set it is returned alone.
    if (auto own = transcript_ ? transcript_->FlushDue() : std::nullopt) {
      due = due ? std::min(*due, *own) : *own;
    }
    return due;
  }
  size_t SendRoom(std::chrono::milliseconds wait) override { return link_->SendRoom(wait); }
  void DiscardOutput() override { link_->DiscardOutput(); }
  uint64_t DroppedOutput() const override { return link_->DroppedOutput(); }
  ModemStatus Status() override { return link_->Status(); }
  void SetDtr(bool raise) override {
    link_->SetDtr(raise);
    // Write() and not Flush(), which may hold back events that are still young.
    if (!raise && transcript_) transcript_->Write();
  }
  void SetRts(bool raise) override { link_->SetRts(raise); }
  int WaitFd() const override { return link_->WaitFd(); }
  int OthersFd() const override { return link_->OthersFd(); }
  void TurnAwayOthers() override { link_->TurnAwayOthers(); }
  void WipeReceived() override { link_->WipeReceived(); }
  std::optional<std::string> TerminalType() const override { return link_->TerminalType(); }
  ErrorOr<std::unique_ptr<LentLine>> Lend() override {
    if (transcript_) transcript_->Write();
    return link_->Lend();
  }

 private:
  std::unique_ptr<Link> link_;
  TranscriptSettings settings_;
  std::unique_ptr<Transcript> transcript_;
};

}  // namespace

std::unique_ptr<Link> WithTranscript(std::unique_ptr<Link> link, TranscriptSettings settings) {
  return std::make_unique<TranscriptLink>(std::move(link), std::move(settings));
}

}  // namespace korvash
