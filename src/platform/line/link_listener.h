// The listening kinds' wait for their one caller (telnet-listen:HOST:PORT,
// listen:HOST:PORT).  The first wait binds the socket, on the first of the
// host's addresses that takes it, and names it ("korvash: listening on
// HOST:PORT", through LinkOptions::notice or to standard error).  A wait
// ends with the caller's connected socket, or fails when a signal or the
// operator's key (LinkOptions::wait_keys) ends it; the socket then stays
// bound for the next wait.  Once a caller came it stays open only to turn
// away others (TurnAway): one caller a link.
#pragma once

#include "base/result.h"
#include "platform/line/link.h"

namespace korvash {

class LinkListener {
 public:
  LinkListener() = default;
  ~LinkListener();
  LinkListener(const LinkListener&) = delete;
  LinkListener& operator=(const LinkListener&) = delete;

  // The accepted caller's descriptor, now the caller's to close.
  ErrorOr<int> WaitForCaller(const LineAddress& address, const LinkOptions& options);
  // The socket once the caller came (-1 before): readable when another
  // caller knocks.
  int others_fd() const { return caller_came_ ? fd_ : -1; }
  // Tells every caller waiting to be taken that the node is busy, and
  // closes each connection; never blocks.
  void TurnAway();

 private:
  ErrorOr<void> Listen(const LineAddress& address, const LinkOptions& options);

  int fd_ = -1;
  bool caller_came_ = false;
};

}  // namespace korvash
