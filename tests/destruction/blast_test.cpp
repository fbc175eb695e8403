/*
 * Tests the blast rules: whether a hit spreads, how damage fades with distance, which neighbouring
 * chunks a blast reaches and when it arrives. findBlastTargets fills the given list with eligible
 * chunks within the shape's reach, nearest first with ties going to the lower index, cut to the
 * chunk limit. A random comparison with a brute-force reference checks order, distance and damage
 * exactly.
 */
#include "destruction/rules/blast.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "tests/destruction/buildings.h"
#include "tests/destruction/reference.h"

namespace rubble::destruction {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(BlastQualifies, NeedsAShareOfTheEffectiveMaximum) {
  struct Case {
    float hit;
    float effectiveMaxHp;
    float minHit;
    bool spreads;
  };
  // To spread, a hit must reach minHit times the effective maximum, and reaching it exactly
  // counts: 0.04 × 5000 = 200 passes, while 199 does not. Hits that are zero, negative, NaN or
  // infinite never spread. With a maximum of zero or less, a share of 0 lets the hit spread and
  // 0.04 does not.
  const Case cases[] = {
      {200, 5000, 0.04f, true},    {199, 5000, 0.04f, false}, // toughness 1: 200 of 5000
      {400, 10000, 0.04f, true},   {399, 10000, 0.04f, false}, // toughness 2 doubles the threshold
      {1, 5000, 0, true},                                        // 0 = every hit spreads
      {0, 5000, 0, false},         {-5, 5000, 0, false},
      {kNaN, 5000, 0, false},      {kInf, 5000, 0, false},
      {100, 0, 0, true},           {100, 0, 0.04f, false},      // a chunk without hit points
      {100, -1, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(blastQualifies(c.hit, c.effectiveMaxHp, c.minHit), c.spreads)
        << c.hit << " of " << c.effectiveMaxHp << " at " << c.minHit;
}

TEST(BlastFalloff, FullAtTheCentreNothingAtTheEdge) {
  struct Case {
    BlastFalloff falloff;
    float atHalf;
  };
  // The second argument is distance as a share of the radius. InverseSquare's value at half is
  // (1/3.25 − 0.1) / 0.9, about 0.231.
  const Case cases[] = {
      {BlastFalloff::Constant, 1.0f},
      {BlastFalloff::Linear, 0.5f},
      {BlastFalloff::Smooth, 0.5f},
      {BlastFalloff::InverseSquare, (1.0f / 3.25f - 0.1f) / 0.9f},
  };
  for (const Case& c : cases) {
    const int f = static_cast<int>(c.falloff);
    EXPECT_FLOAT_EQ(blastFalloffFactor(c.falloff, 0.0f), 1.0f) << f;
    EXPECT_FLOAT_EQ(blastFalloffFactor(c.falloff, 0.5f), c.atHalf) << f;
    if (c.falloff != BlastFalloff::Constant) {
      EXPECT_NEAR(blastFalloffFactor(c.falloff, 1.0f), 0.0f, 1e-6f) << f;
    }
  }
  // A falloff value outside the enum gives no damage, even at the centre.
  EXPECT_EQ(blastFalloffFactor(static_cast<BlastFalloff>(7), 0.0f), 0.0f);
}

// The hit chunk 0 sits around the origin; chunk 1 is the neighbour under test.
std::vector<BlastHit> blastOneNeighbour(const Box& neighbour, const BlastParams& params, float hit = 1000) {
  // Distance runs from the blast centre at the origin to the nearest point of the neighbour box,
  // so a box starting at x 400 is 400 away.
  const Box boxes[] = {{-100, -100, -100, 100, 100, 100}, neighbour};
  const std::uint8_t eligible[] = {1, 1};
  std::vector<BlastHit> hits;
  findBlastTargets(boxes, eligible, 0, {0, 0, 0}, hit, params, hits);
  return hits;
}

TEST(BlastSearch, ShapesReachAsFarAsTheirDistanceSays) {
  struct Case {
    const char* name;
    BlastShape shape;
    Box neighbour;
    bool reached;
    float distance;
  };
  const Case cases[] = {
      {"sphere, 4 m on x", BlastShape::Sphere, {400, -100, -100, 600, 100, 100}, true, 400},
      {"sphere, exactly at the radius", BlastShape::Sphere, {800, -100, -100, 900, 100, 100}, true, 800},
      {"sphere, 20 m below", BlastShape::Sphere, {-100, -100, -2200, 100, 100, -2000}, false, 0},
      {"column, 20 m below", BlastShape::VerticalColumn, {-100, -100, -2200, 100, 100, -2000}, true, 2000.0f / 3},
      {"slab, 3 m below", BlastShape::HorizontalSlab, {-100, -100, -500, 100, 100, -300}, false, 0},
      {"slab, 2 m below", BlastShape::HorizontalSlab, {-100, -100, -500, 100, 100, -200}, true, 600},
      {"box, 7 m on x and on y", BlastShape::Box, {700, 700, -100, 900, 900, 100}, true, 700},
      {"sphere, 7 m on x and on y", BlastShape::Sphere, {700, 700, -100, 900, 900, 100}, false, 0},
  };
  for (const Case& c : cases) {
    // Constant falloff, so only the shape decides.
    const auto hits = blastOneNeighbour(c.neighbour, {c.shape, BlastFalloff::Constant, 800, 1, 24});
    ASSERT_EQ(hits.size(), c.reached ? 1u : 0u) << c.name;
    if (c.reached) {
      EXPECT_FLOAT_EQ(hits[0].distance, c.distance) << c.name;
    }
  }
  // At exactly the radius a fading blast does no damage, so nothing is queued.
  EXPECT_TRUE(blastOneNeighbour({800, -100, -100, 900, 100, 100}, {BlastShape::Sphere, BlastFalloff::Linear, 800, 1, 24})
                  .empty());
}

TEST(BlastSearch, DamageFollowsStrengthAndFalloff) {
  // Radius 8 m, Linear, strength 0.6, hit 1000: a neighbour 4 m away takes 300.
  const auto hits =
      blastOneNeighbour({400, -100, -100, 600, 100, 100}, {BlastShape::Sphere, BlastFalloff::Linear, 800, 0.6f, 24});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_FLOAT_EQ(hits[0].damage, 300);

  // A neighbour whose box holds the centre: distance 0, full strength under every falloff.
  for (int f = 0; f < 4; ++f) {
    // Damage is hit × strength, 1000 × 0.6 = 600, and blastDelay of distance 0 is zero.
    const auto inside = blastOneNeighbour({-50, -50, -50, 50, 50, 50},
                                          {BlastShape::Sphere, static_cast<BlastFalloff>(f), 800, 0.6f, 24});
    ASSERT_EQ(inside.size(), 1u) << f;
    EXPECT_EQ(inside[0].distance, 0) << f;
    EXPECT_FLOAT_EQ(inside[0].damage, 600) << f;
    EXPECT_EQ(blastDelay(inside[0].distance), 0.0) << f;
  }
  EXPECT_DOUBLE_EQ(blastDelay(3000), 0.5); // 30 m away arrives half a second later
}

TEST(BlastSearch, SkipsChunksThatCannotBeHitAndCutsNearestFirst) {
  const Box boxes[] = {
      {-100, -100, -100, 100, 100, 100}, // 0: the hit chunk
      {300, -100, -100, 400, 100, 100},  // 1: 300 away on +x
      {-400, -100, -100, -300, 100, 100}, // 2: 300 away on -x, same distance as 1
      {150, -100, -100, 250, 100, 100},  // 3: nearest, but not eligible
      {kNaN, 0, 0, 1, 1, 1},             // 4: broken box
      {0, 200, -100, 100, 300, 100},     // 5: 200 away, but past the end of the flags
  };
  const std::uint8_t eligible[] = {1, 1, 1, 0, 1};
  std::vector<BlastHit> hits;
  // Chunk 3 is not eligible, 4 is broken and 5 has no flag, leaving 1 and 2, each 300 away; the
  // tie goes to the lower index.
  findBlastTargets(boxes, eligible, 0, {0, 0, 0}, 1000, {BlastShape::Sphere, BlastFalloff::Linear, 800, 1, 24}, hits);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].chunk, 1);
  EXPECT_EQ(hits[1].chunk, 2);

  // The same vector is passed again and none of its earlier contents carry over; a limit of 1
  // keeps only the head of the sorted list.
  findBlastTargets(boxes, eligible, 0, {0, 0, 0}, 1000, {BlastShape::Sphere, BlastFalloff::Linear, 800, 1, 1}, hits);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].chunk, 1) << "the lower index survives the cut";
}

TEST(BlastSearch, NothingWithoutDamageReachStrengthOrAKnownShape) {
  const BlastParams good{BlastShape::Sphere, BlastFalloff::Linear, 800, 1, 24};
  // This neighbour is 150 from the centre and is reached with good params, so each empty result
  // below comes from the one field that case changes.
  const Box near{150, -100, -100, 250, 100, 100};
  ASSERT_EQ(blastOneNeighbour(near, good).size(), 1u);
  struct Case {
    const char* name;
    BlastParams params;
    float hit;
  };
  const Case cases[] = {
      {"no damage", good, 0},
      {"no radius", {BlastShape::Sphere, BlastFalloff::Linear, 0, 1, 24}, 1000},
      {"no strength", {BlastShape::Sphere, BlastFalloff::Linear, 800, 0, 24}, 1000},
      {"no chunks allowed", {BlastShape::Sphere, BlastFalloff::Linear, 800, 1, 0}, 1000},
      {"unknown shape", {static_cast<BlastShape>(9), BlastFalloff::Linear, 800, 1, 24}, 1000},
      {"unknown falloff", {BlastShape::Sphere, static_cast<BlastFalloff>(9), 800, 1, 24}, 1000},
  };
  for (const Case& c : cases) EXPECT_TRUE(blastOneNeighbour(near, c.params, c.hit).empty()) << c.name;
}

TEST(BlastSearch, MatchesABruteForceFilterAndSortOnRandomBuildings) {
  std::mt19937 rng(7);
  std::vector<BlastHit> hits;
  for (int round = 0; round < 300; ++round) {
    // Buildings of 20 to 819 chunks, broken boxes included, with about a fifth of the flags
    // cleared.
    const auto building = testing::randomBuilding(rng, 20 + static_cast<int>(rng() % 800));
    const auto eligible = testing::randomAlive(rng, building.boxes.size(), 0.2);
    const int hitIndex = static_cast<int>(rng() % building.boxes.size());
    const Box& hitBox = building.boxes[static_cast<std::size_t>(hitIndex)];
    // When the randomly picked hit box is broken, a fixed centre lets the search run anyway.
    const Vec3 c = isValid(hitBox) ? centre(hitBox) : Vec3{300, 300, 300};
    const BlastParams params{static_cast<BlastShape>(rng() % 4), static_cast<BlastFalloff>(rng() % 4),
                             std::uniform_real_distribution<float>(100, 4000)(rng),
                             std::uniform_real_distribution<float>(0.1f, 2)(rng), 1 + static_cast<int>(rng() % 200)};
    const float damage = std::uniform_real_distribution<float>(1, 5000)(rng);
    findBlastTargets(building.boxes, eligible, hitIndex, c, damage, params, hits);
    const auto expected = testing::bruteForceBlast(building.boxes, eligible, hitIndex, c, damage, params);
    ASSERT_EQ(hits.size(), expected.size()) << "round " << round;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      ASSERT_EQ(hits[i].chunk, expected[i].chunk) << "round " << round << " at " << i;
      // Exact equality requires the search to compute distance and damage with the same arithmetic
      // as the reference.
      ASSERT_EQ(hits[i].distance, expected[i].distance) << "round " << round << " at " << i;
      ASSERT_EQ(hits[i].damage, expected[i].damage) << "round " << round << " at " << i;
    }
  }
}

} // namespace
} // namespace rubble::destruction
