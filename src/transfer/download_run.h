// The download run: sends a file, or the files a wildcard name matches, to
// the caller with the external transfer program of the protocol the caller
// picks.
#pragma once

#include <cstdint>
#include <string>

namespace korvash {

struct Node;

// Has the caller choose a protocol (ChooseProtocol with `batch_only`),
// fills its template in for `file_name` and, on a remote node, runs it with
// the caller's line as its standard input and output while the program
// itself leaves the port alone; the port is opened again afterwards.  On a
// local node the command line is only shown.  The outcome of the transfer
// is not judged.
void DownloadRun(Node& s, int16_t batch_only, const std::string& file_name);

}  // namespace korvash
