#include "platform/posix/yield.h"

#include <sched.h>

namespace korvash::sys {

void YieldProcessor() {
  // sched_yield cannot fail on Linux; elsewhere a refusal changes nothing.
  (void)::sched_yield();
}

}  // namespace korvash::sys
