// The attach protocol between a node's socket console and korvash-attach.
//
// Pure functions and a state machine, no I/O.  On a Unix-domain stream
// socket the node first sends one plain text line: the greeting
// "KORVASH-ATTACH 1 node N\r\n" to a peer it serves, or one refusal line to
// a peer it does not, after which it closes.  From then on both directions
// carry frames: a type (one ASCII letter), the payload's length (4 bytes,
// big-endian, at most kMaxPayload) and the payload.  A frame of a type the
// reader does not know is skipped by its length.
//
// Client to node: H hello (one byte, kWatch or kKeyboard), K keys (code page
// 437 bytes as a tty console in cp437 reads them), T take the keyboard.
// Node to client: R repaint (a byte stream that draws the whole screen),
// S screen (console bytes as they come), I info (one UTF-8 line for the
// client's status line), B bye (a UTF-8 reason; the node then closes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvash::attach {

inline constexpr size_t kMaxPayload = size_t{1} << 20;
inline constexpr size_t kHeaderSize = 5;
// The longest text line before the frames, its CR LF included.
inline constexpr size_t kMaxLine = 256;

// Frame types.
inline constexpr char kHello = 'H';
inline constexpr char kKeys = 'K';
inline constexpr char kTake = 'T';
inline constexpr char kRepaint = 'R';
inline constexpr char kScreen = 'S';
inline constexpr char kInfo = 'I';
inline constexpr char kBye = 'B';

// The hello's one byte: watch only, or the keyboard when nobody holds it.
inline constexpr char kWatch = 'W';
inline constexpr char kKeyboard = 'K';

struct Frame {
  char type = 0;
  std::string payload;
  bool operator==(const Frame&) const = default;
};

// Writes a frame's header (kHeaderSize bytes) at `at`.
void PutHeader(char* at, char type, size_t length);
// Appends one frame to `out`.  The payload must not exceed kMaxPayload.
void AppendFrame(std::string& out, char type, std::string_view payload);
std::string EncodeFrame(char type, std::string_view payload);

// Reads frames from a byte stream fed in pieces of any size.  Only the
// types named at construction are handed out; other letters are skipped by
// their length without being kept.  A type byte that is not an ASCII letter
// or a length over the limit is a protocol error: the decoder stops there
// and takes nothing more (the connection is to be closed).
class FrameDecoder {
 public:
  enum class Error { kNone, kBadType, kTooLong };

  explicit FrameDecoder(std::string_view wanted_types, size_t max_payload = kMaxPayload)
      : wanted_(wanted_types), max_payload_(max_payload) {}

  // Decodes `bytes`, appending every complete wanted frame to `out`.
  // Returns false once the stream is in error (then and ever after).
  bool Feed(std::string_view bytes, std::vector<Frame>& out);

  Error error() const { return error_; }
  // Whether a frame has begun and not ended (a stream that stops here has
  // been cut mid-frame).
  bool InFrame() const { return header_used_ > 0 || remaining_ > 0 || skipping_; }

 private:
  std::string wanted_;
  size_t max_payload_;
  Error error_ = Error::kNone;
  uint8_t header_[kHeaderSize] = {};
  size_t header_used_ = 0;
  size_t remaining_ = 0;  // payload bytes still to come of the current frame
  bool skipping_ = false;
  Frame current_;
};

// The node's first line to a peer it serves, CR LF included.
std::string GreetingLine(int node);
// The node's one line to a peer whose user id it does not serve.
std::string RefusalLine(int node, unsigned long uid);

// The client's reading of the node's first line from the bytes received so
// far (`buffered`, which may already hold frames after the line).
struct Greeting {
  enum class Kind {
    kIncomplete,  // no line end yet, and fewer than kMaxLine bytes
    kAccepted,    // "KORVASH-ATTACH 1 ..." : `node` is set when it names one
    kOther,       // any other line (a refusal): `line` is what to print
  };
  Kind kind = Kind::kIncomplete;
  std::optional<int> node;
  std::string line;     // the line without its line end
  size_t consumed = 0;  // bytes of `buffered` taken by the line
};
Greeting ReadGreeting(std::string_view buffered);

// The mode of a hello frame's payload, if it is one.
std::optional<char> HelloMode(std::string_view payload);

}  // namespace korvash::attach
