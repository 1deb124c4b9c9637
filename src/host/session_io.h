// What every layer of the program asks of the session's services: a word
// to the operator and a wait of whole seconds.
#pragma once

#include <string>

namespace korvash {

struct Session;

// A message for the operator: the local screen and standard error.
void TellOperator(Session& s, const std::string& message);

// Waits `seconds` whole seconds of the session's clock (the rounded second
// of the day, across midnight), blocking in the session's waiter.
void Delay(Session& s, int seconds);

}  // namespace korvash
