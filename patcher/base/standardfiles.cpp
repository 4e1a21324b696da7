/*
 * Leaves opening closed standard descriptors to the platform layer, returning its result
 * unchanged.
 */
#include "base/standardfiles.h"

#include "base/platform.h"

namespace quorvel {

bool OpenStandardDescriptors() { return os::OpenClosedStandardFiles(); }

} // namespace quorvel
