// The listening kinds' wait for their one caller (telnet-listen:HOST:PORT,
// listen:HOST:PORT).  The first wait binds the socket, on the first of the
// host's addresses that takes it, and names it ("korvash: listening on
// HOST:PORT", through LinkOptions::notice or to standard error).  A wait
// ends with the caller's connected socket, or fails when a signal or the
// operator's key (LinkOptions::wait_keys) ends it; the socket then stays
// bound for the next wait.  Once a caller came it is closed: one caller a
// link.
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

 private:
  ErrorOr<void> Listen(const LineAddress& address, const LinkOptions& options);

  int fd_ = -1;
};

}  // namespace korvash
