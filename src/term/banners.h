// The product's opening and closing boxes.
#pragma once

namespace korvash {

struct Node;

// Clears the screen and draws the product box.
void OpeningBanner(Node& s);
// The closing box, then a wait of 2 seconds.
void ClosingBanner(Node& s);

}  // namespace korvash
