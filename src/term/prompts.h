// One-key questions and the countdown bar.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvash {

struct Node;

// Shows `label` and waits for one key out of `allowed` (upper-case letters;
// CR allows Enter).  A lower-case letter is taken as its upper-case form.
// The chosen key is echoed, stored in `answer` and returned as a
// one-character text; the result is empty when the caller is gone.  While
// it waits, the question is the session's CurrentPrompt, so Ctrl-T and F9
// can draw it again.
std::string ChoicePrompt(Node& s, std::string& answer, std::string_view allowed,
                         std::string_view label);

// The text that draws a three-line box around `label` and an answer area of
// `width` cells, leaving the cursor on the first cell in the input colour.
std::string FramedField(Node& s, std::string_view label, int16_t width);

// An empty bar of `n` cells between brackets with the cursor on its first
// cell (ANSI and raw terminals, n below 80); otherwise only a new line.
void ProgressBar(Node& s, int16_t n);

}  // namespace korvash
