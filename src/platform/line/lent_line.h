// The line while a download's program has it (link.h, Lend): on a raw link
// the descriptors themselves, on a telnet link one end of a socket pair
// relayed to and from the caller.  Each takes the link (link_posix.h) for
// as long as it lives; its Carry() works the line meanwhile, and its end
// gives the line back.
#pragma once

#include <array>
#include <vector>

#include "platform/line/link.h"
#include "platform/line/link_telnet.h"
#include "platform/line/telnet_relay.h"

namespace korvash {

class StreamLink;

// The raw descriptors, in blocking mode while the child has them.  Nothing
// of the caller's is read: Carry() waits for the child's end, a signal and
// the caller's hang-up.
class LentRawLine : public LentLine {
 public:
  LentRawLine(StreamLink& link, int in, int out);
  ~LentRawLine() override;
  int input_fd() const override { return in_; }
  int output_fd() const override { return out_; }
  LentLineEnd Carry(int child_end_fd) override;

 private:
  struct Saved {
    int fd;
    int flags;
  };
  StreamLink& link_;
  int in_;
  int out_;
  std::vector<Saved> saved_;
  bool caller_gone_ = false;
};

// One end of a socket pair for the child; Carry() frames the child's bytes
// for the caller and passes the caller's through the relay to the child.
class LentTelnetLine : public LentLine {
 public:
  LentTelnetLine(StreamLink& link, TelnetCodec& codec, std::array<int, 2> pair);
  ~LentTelnetLine() override;
  int input_fd() const override { return child_; }
  int output_fd() const override { return child_; }
  LentLineEnd Carry(int child_end_fd) override;

 private:
  // The child has ended: what it wrote before goes to the caller.
  void Drain();

  StreamLink& link_;
  TelnetRelay relay_;
  int ours_;
  int child_;
  bool child_output_open_ = true;
  std::vector<uint8_t> chunk_;
};

}  // namespace korvash
