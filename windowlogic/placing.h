// Where a window goes on the screen, naming no toolkit.
#pragma once

namespace placing {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
struct Point {
    int x = 0, y = 0;
};

// The top left of a window of `size` (its frame) beside `other` on a screen
// whose free area is `free`: to its right where there is room, else to its
// left, else as far right as the screen allows; its top at other's, kept on
// the screen.
Point Beside(const Rect& free, const Rect& other, const Rect& size);

} // namespace placing
