/*
 * Smooths measured frame times into a work factor of 0.5 or 1.0, and scales per-frame allowances
 * by it.
 */
#include "destruction/rules/work_budget.h"

#include <algorithm>
#include <cmath>

namespace rubble::destruction {

float AdaptiveBudget::update(float frameMs, float targetFrameMs, bool adaptive) {
  if (frameMs > 0.0f && std::isfinite(frameMs) && frameMs < 1000.0f) {
    // An exponential average with weight 0.1: a smoothed 20 ms and a 30 ms frame give 21 ms. The
    // first sane sample is taken as is.
    smoothed_ = initialised_ ? smoothed_ + (frameMs - smoothed_) * 0.1f : frameMs;
    initialised_ = true;
  }
  if (!adaptive) {
    factor_ = 1.0f;
  } else if (initialised_) {
    if (targetFrameMs < smoothed_) factor_ = 0.5f;
    else if (smoothed_ < 0.85f * targetFrameMs) factor_ = 1.0f;
  }
  return factor_;
}

int frameAllowance(int perFrame, float factor) {
  const double scaled = static_cast<double>(perFrame) * static_cast<double>(factor);
  // A NaN product fails this test as well, so it also gives 1.
  if (!(scaled >= 1.0)) return 1;
  return static_cast<int>(std::min(std::round(scaled), 2147483647.0));
}

} // namespace rubble::destruction
