/*
 * Tests AdaptiveBudget, which keeps a smoothed frame time and sets a work factor of 0.5 above the
 * target and 1 below 85 % of it. Between those two limits it keeps its last factor. Frame times
 * that cannot be real frames are ignored. frameAllowance scales a per-frame count by the factor.
 */
#include "destruction/rules/work_budget.h"

#include <gtest/gtest.h>

#include <limits>

namespace rubble::destruction {
namespace {

TEST(AdaptiveBudget, HalvesAboveTheTargetAndRecoversBelow85Percent) {
  AdaptiveBudget budget;
  // A frame time of 0 is rejected, so nothing is smoothed and the factor stays 1.
  EXPECT_EQ(budget.update(0, 25, true), 1.0f) << "no sample yet";
  struct Step {
    float frameMs;
    int frames;
    float factor; // after the frames
  };
  const Step steps[] = {
      {26, 1, 0.5f},   // smoothed 26 > 25
      {22, 200, 0.5f}, // smoothed ~22: inside the band, keeps 0.5
      {21, 200, 1.0f}, // smoothed ~21 < 21.25
      {24, 200, 1.0f}, // inside the band again, keeps 1.0
      {26, 200, 0.5f},
  };
  for (const Step& s : steps) {
    for (int i = 0; i < s.frames; ++i) budget.update(s.frameMs, 25, true);
    EXPECT_NEAR(budget.smoothedFrameMs(), s.frameMs, 0.01f);
    EXPECT_EQ(budget.factor(), s.factor) << "after " << s.frameMs << " ms frames";
  }
}

TEST(AdaptiveBudget, IgnoresFrameTimesThatAreNotFrames) {
  AdaptiveBudget budget;
  budget.update(20, 25, true);
  for (const float bad : {1500.0f, 1000.0f, 0.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(budget.update(bad, 25, true), 1.0f) << bad;
    EXPECT_EQ(budget.smoothedFrameMs(), 20.0f) << bad;
  }
}

TEST(AdaptiveBudget, OffMeansFullBudgetButKeepsSmoothing) {
  AdaptiveBudget budget;
  EXPECT_EQ(budget.update(40, 25, true), 0.5f);
  EXPECT_EQ(budget.update(40, 25, false), 1.0f);
  EXPECT_EQ(budget.update(30, 25, false), 1.0f);
  // The first 40 sets the smoothed value, and the second leaves it at 40. Then 30 gives 40 + 0.1 ×
  // (30 − 40) = 39, so each sample moves the value a tenth of the way.
  EXPECT_FLOAT_EQ(budget.smoothedFrameMs(), 39.0f);
}

TEST(FrameAllowance, RoundsHalvesAwayFromZeroAndNeverStalls) {
  struct Case {
    int perFrame;
    float factor;
    int allowance;
  };
  // 5 × 0.5 = 2.5 rounds to 3 and 1 × 0.5 = 0.5 rounds to 1. Zero and negative counts still give
  // 1, so work always advances.
  const Case cases[] = {{4, 0.5f, 2}, {24, 0.5f, 12}, {5, 0.5f, 3}, {3, 0.5f, 2}, {1, 0.5f, 1},
                        {0, 1.0f, 1}, {-4, 1.0f, 1}, {200, 1.0f, 200}};
  for (const Case& c : cases) EXPECT_EQ(frameAllowance(c.perFrame, c.factor), c.allowance) << c.perFrame << " x " << c.factor;
}

} // namespace
} // namespace rubble::destruction
