// A run's stages, each reporting its own progress from 0 to 1 as its span of the whole.
#pragma once

#include <quorvel/types.h>

namespace quorvel {

struct ProgressStage {
    double from, to;
};

// `whole` told of a stage's progress f as the point from + f * (to - from);
// empty when `whole` is.
inline Progress Within(const Progress& whole, ProgressStage stage)
{
    if (!whole)
        return {};
    return [whole, stage](double f) { whole(stage.from + f * (stage.to - stage.from)); };
}

} // namespace quorvel
