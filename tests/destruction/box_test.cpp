/*
 * Tests box validity, growing a box into the union of others, its centre, and point-to-box and
 * box-to-box distances, where touching or containment counts as zero.
 */
#include "destruction/rules/box.h"

#include <gtest/gtest.h>

#include <limits>

namespace rubble::destruction {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Box, ValidityRejectsNonFiniteAndInvertedBoxes) {
  struct Case {
    const char* name;
    Box box;
    bool valid;
  };
  const Case cases[] = {
      {"ordinary", {0, 0, 0, 1, 2, 3}, true},
      {"a point", {5, 5, 5, 5, 5, 5}, true},
      {"NaN", {0, kNaN, 0, 1, 1, 1}, false},
      {"infinite", {0, 0, -kInf, 1, 1, 1}, false},
      {"min above max on z", {0, 0, 2, 1, 1, 1}, false},
      {"empty", emptyBox(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValid(c.box), c.valid) << c.name;
}

TEST(Box, GrowingTheEmptyBoxGivesTheUnion) {
  Box b = emptyBox();
  grow(b, {0, 0, 0, 1, 1, 1});
  grow(b, {-2, 3, 0.5f, -1, 4, 9});
  EXPECT_TRUE(isValid(b));
  EXPECT_EQ(b.minX, -2);
  EXPECT_EQ(b.maxY, 4);
  EXPECT_EQ(b.maxZ, 9);
  // The centre is the midpoint on each axis: x from -2 to 1 gives -0.5, and z from 0 to 9 gives
  // 4.5.
  const Vec3 c = centre(b);
  EXPECT_FLOAT_EQ(c.x, -0.5f);
  EXPECT_FLOAT_EQ(c.z, 4.5f);
}

TEST(Box, DistancesMeasureToTheNearestPoint) {
  const Box unit{0, 0, 0, 100, 100, 100};
  struct Case {
    const char* name;
    Vec3 point;
    float distance;
  };
  const Case points[] = {
      {"inside", {50, 50, 50}, 0},
      {"on a face", {100, 50, 50}, 0},
      {"below on x", {-30, 50, 50}, 30},
      {"above on z", {50, 50, 140}, 40},
      {"off a corner", {130, 140, 100}, 50},
  };
  for (const Case& c : points) EXPECT_FLOAT_EQ(distanceToBox(c.point, unit), c.distance) << c.name;

  struct Pair {
    const char* name;
    Box other;
    float distance;
  };
  const Pair boxes[] = {
      {"overlapping", {50, 50, 50, 150, 150, 150}, 0},
      {"sharing a face", {100, 0, 0, 200, 100, 100}, 0},
      {"apart on y", {0, 130, 0, 100, 200, 100}, 30},
      {"apart diagonally", {130, 140, 0, 200, 200, 100}, 50},
      {"inside", {10, 10, 10, 20, 20, 20}, 0},
  };
  // Each pair is checked both ways round, so the result must not depend on argument order.
  for (const Pair& c : boxes) {
    EXPECT_FLOAT_EQ(boxDistance(unit, c.other), c.distance) << c.name;
    EXPECT_FLOAT_EQ(boxDistance(c.other, unit), c.distance) << c.name << " (swapped)";
  }
}

} // namespace
} // namespace rubble::destruction
