// The one way a console stream reaches a libvterm model of the console:
// the node's screen model, korvash-attach's view of it and the tests'
// terminals are all fed through VtermGuard, so that the same bytes leave
// the same screen in each of them.
//
// The stream is code page 437 with ANSI escape sequences, before it is
// turned into UTF-8.  Text goes through as it is, in order; so does every
// escape sequence that libvterm 0.1.4 takes safely and that the PC's
// screen knew, once it is complete.  Left out whole:
// - a control sequence (CSI) with more than 16 arguments, or any sequence
//   longer than 64 bytes: libvterm 0.1.4 writes past its arguments' array
//   for more than 16, and the caller's text can hold one;
// - a CSI after intermediates (ESC $ [ ...), which libvterm 0.1.4 reads as
//   a CSI and the PC never knew;
// - REP (CSI ... b): libvterm 0.1.4 repeats the character before it for
//   ever when there is none, and ANSI.SYS never knew REP;
// - strings (OSC, DCS, APC, PM, SOS): they change nothing on this screen.
//   One ends at BEL or at ESC (ESC \ is its terminator; any other ESC
//   begins the next sequence), as a terminal ends it;
// - a character set's designation (ESC ( 0, ESC ) B and the like): the
//   PC's screen knew none, and libvterm 0.1.4 applies one only to text
//   that starts a piece of its input with a plain ASCII byte, so the screen
//   would depend on how the stream was cut into pieces.
// ANSI.SYS's cursor saves, ESC [ s and ESC [ u, go through as DEC's ESC 7
// and ESC 8, which is how xterm and its kind take them (libvterm does not
// know them at all).
//
// A control byte inside a sequence goes through at once and the sequence
// goes on, as a terminal acts on it there (libvterm does the same, so the
// two never disagree on where a sequence stands); an ESC cancels the
// sequence begun, and any other byte that cannot stand in one ends it as
// text.  Pure, but for Feed, which writes into the model it is given.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct VTerm;

namespace korvash {

class VtermGuard {
 public:
  static constexpr size_t kMostArguments = 16;
  static constexpr size_t kLongestSequence = 64;

  // Takes what may be fed, in the stream's order.
  class Sink {
   public:
    // A run of text, controls included.
    virtual void Text(std::string_view cp437) = 0;
    // One whole escape sequence.
    virtual void Sequence(std::string_view sequence) = 0;

   protected:
    ~Sink() = default;
  };

  // Hands `sink` what may be fed of `cp437`.  A sequence begun at the end
  // of one piece is held until a later piece completes it.
  void Pass(std::string_view cp437, Sink& sink);
  // Appends what may be fed of `cp437` to `out`.
  void Pass(std::string_view cp437, std::string& out);

  // Passes `cp437` into the model `vt` (which takes UTF-8).
  void Feed(VTerm* vt, std::string_view cp437);

 private:
  enum class State { kGround, kEscape, kCsi, kString, kStringEscape };

  void Begin();
  void Complete(Sink& sink);

  State state_ = State::kGround;
  std::string held_;  // the sequence begun and not yet complete
  size_t separators_ = 0;
  bool too_long_ = false;      // or otherwise not to be passed
  std::string passed_, utf8_;  // Feed's buffers
};

// Writes UTF-8 into a libvterm model in pieces that it takes whole (a
// piece that ends inside a character would be read as bad bytes).
void WriteToTerminalModel(VTerm* vt, std::string_view utf8);

}  // namespace korvash
