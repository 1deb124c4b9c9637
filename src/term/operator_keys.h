// The operator's function keys at the local console: the two chats, more or
// less time and level, the shell, the prompt redrawn and the three hang-ups.
#pragma once

#include <cstdint>

namespace korvash {

struct Node;

// Carries out an extended key of the local keyboard other than a cursor
// key (the key poll turns those into key codes).  Returns the key the poll
// gives back: 13 when the key ended the line chat, so that the chat line
// being typed is finished; -1 otherwise.
int OperatorKey(Node& s, uint8_t scan_code);

// The noise Shift-F10 sends before it hangs up: 140 to 200 bytes of any
// value, from the session's random generator.
int NoiseLength(Node& s);
uint8_t NoiseByte(Node& s);

}  // namespace korvash
