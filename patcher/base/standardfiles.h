// The process's standard descriptors, made safe before anything is opened: a
// closed 0, 1 or 2 would be handed to the next file opened, and what the
// program prints would land in it (a patch stream, say).
#pragma once

#include <quorvel/types.h>

namespace quorvel {

// OpenStandardDescriptors (the advanced header's) opens /dev/null on each of descriptors 0 to 2 that is closed, the wrong
// way round (0 for writing, 1 and 2 for reading), so that reading a closed
// standard input or writing a closed output still fails.
// It returns false when that cannot be done.

} // namespace quorvel
