#pragma once
// The timing of a structural cascade: chunks that lost their support break off bottom layer first,
// one layer per CascadeDelay, each with its own random jitter.

#include <cstdint>
#include <span>
#include <vector>

#include "destruction/rules/box.h"
#include "destruction/rules/random.h"

namespace rubble::destruction {

struct CascadeBreak {
  std::int32_t chunk = -1;
  float delay = 0.0f; // seconds after the check
};

// Fills `schedule` (cleared first) with one entry per chunk of `breakList` that has a valid box,
// sorted by delay, ties by chunk index. `delay` and `jitter` are seconds (negative counts as 0).
// Draws one uniform number per scheduled chunk, in break-list order. `heights` is scratch.
void scheduleCascade(std::span<const std::int32_t> breakList, std::span<const Box> boxes, float delay, float jitter,
                     RandomGenerator& random, std::vector<float>& heights, std::vector<CascadeBreak>& schedule);

} // namespace rubble::destruction
