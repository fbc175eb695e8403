#pragma once
// How much destruction work one frame may do: the adaptive budget factor, which halves the work
// while the game runs slower than its target, and the per-frame allowances it scales.

namespace rubble::destruction {

class AdaptiveBudget {
public:
  // Takes one measured game frame time (ms) and returns the factor for this tick: 0.5 while the
  // smoothed frame time is above `targetFrameMs`, 1.0 once it is back below 85 % of it, unchanged in
  // between so the budget does not flip every frame. Samples that are not a sane frame time (0 or
  // less, not finite, a second or more: loading screens, a paused debugger) are not taken in.
  // `adaptive` off gives 1.0.
  float update(float frameMs, float targetFrameMs, bool adaptive);

  float factor() const { return factor_; }
  float smoothedFrameMs() const { return smoothed_; }
  bool initialised() const { return initialised_; }
  void reset() { *this = AdaptiveBudget{}; }

private:
  float smoothed_ = 0.0f;
  float factor_ = 1.0f;
  bool initialised_ = false;
};

// An allowance for this tick from its per-frame setting (already rounded): round(perFrame x factor),
// halves away from zero, and at least 1 so work never stalls completely.
int frameAllowance(int perFrame, float factor);

} // namespace rubble::destruction
