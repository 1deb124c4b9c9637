// A link that records what the caller is sent in a session transcript: the
// bytes the program hands to Send(), before any telnet framing, in order.
// The transcript is opened when the link opens (a listening link has its
// caller then), gathers at Send(), writes at Flush() and on a hang-up, and
// is closed with the link.  While the line is lent to a download's program
// that program's bytes are not recorded.
#pragma once

#include <functional>
#include <memory>

#include "platform/line/link.h"
#include "platform/line/transcript.h"

namespace korvash {

std::unique_ptr<Link> WithTranscript(std::unique_ptr<Link> link, TranscriptSettings settings);

}  // namespace korvash
