#include "placing.h"

#include <algorithm>

namespace placing {

Point Beside(const Rect& free, const Rect& other, const Rect& size)
{
    const int right = free.x + free.width;
    int x = other.x + other.width;
    if (x + size.width > right)
        x = other.x - size.width >= free.x ? other.x - size.width : right - size.width;
    const int y = std::max(free.y, std::min(other.y, free.y + free.height - size.height));
    return {x, y};
}

} // namespace placing
