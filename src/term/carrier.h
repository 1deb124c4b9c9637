// The carrier watch and the keys that stop or pause a listing.
//
// The port layer only reports whether the carrier is there; what a lost
// carrier means for the session (the log lines, the end of the program) is
// decided here.
#pragma once

namespace korvash {

struct Node;

// Opens the caller's port at the start or after a download; a node set up
// for a driver that is not there (the FOSSIL check) ends the program.
void OpenPortOrEnd(Node& s);
// Takes the signals that came in, then sets Online from the carrier; a lost
// carrier drops DTR and is logged once ("Carrier Lost!").  A SIGTERM ends
// the session through ReturnToHost.
void CheckCarrier(Node& s);
// CheckCarrier, and a lost carrier ends the session (logged in both logs).
void CarrierWatch(Node& s);
// Between the lines of a listing: Ctrl-C or a space from either side stops
// it (OutputAborted), Ctrl-S or "p" pauses it until the next key.
void PollOutputKeys(Node& s);

}  // namespace korvash
