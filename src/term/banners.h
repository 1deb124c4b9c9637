// The product's opening and closing boxes.
#pragma once

namespace korvash {

struct Session;

// Clears the screen and draws the product box.
void OpeningBanner(Session& s);
// The closing box, then a wait of 2 seconds.
void ClosingBanner(Session& s);

}  // namespace korvash
