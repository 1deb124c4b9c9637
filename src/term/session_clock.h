// The session clock and the key poll.
#pragma once

#include <string>

namespace korvash {

struct Node;
struct Session;

void UpdateClock(Node& s);
int MinutesBetween(int now, int start);
// Returns -1 when no key is there for the caller, else the key code.
int PollKey(Node& s);
// Minute of the day (0..1440) and seconds of the day (0..86400) of the
// program's clock, rounded as the session clock counts.
int MinuteOfDay(Session& s);
int SecondsOfDay(Session& s);

}  // namespace korvash
