/*
 * Tests of the chain reaction rules: shockwaveRadius scales a collapsing building's height and
 * keeps it within limits, shockwaveDelay grows with distance, and chainHitsFor picks the
 * neighbouring chunks in reach with damage fading to zero at the radius. The hits are checked on
 * hand-built rows and against the brute-force reference on random buildings from buildings.h.
 */
#include "destruction/rules/chain_reaction.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "tests/destruction/buildings.h"
#include "tests/destruction/reference.h"

namespace rubble::destruction {
namespace {

TEST(Shockwave, ReachesAMultipleOfTheHeightWithinLimits) {
  struct Case {
    const char* name;
    float height;
    float scale;
    float radius;
  };
  const Case cases[] = {
      {"20 m building", 2000, 0.6f, 1200},
      {"5 m shed", 500, 0.6f, 500},
      {"300 m tower", 30000, 0.6f, 15000},
      {"flat ruin", 0, 3, 500},
  };
  // The box starts at z = 100, so the radius comes from the box's height, not from its top: 2000 x
  // 0.6 = 1200, 500 x 0.6 = 300 is raised to 500, 30000 x 0.6 = 18000 is cut to 15000, and a flat
  // box still gets 500.
  for (const Case& c : cases) EXPECT_FLOAT_EQ(shockwaveRadius({0, 0, 100, 10, 10, 100 + c.height}, c.scale), c.radius) << c.name;
}

TEST(Shockwave, DelayGrowsWithDistance) {
  // 20 m further out arrives half a second later, plus up to 0.08 s of its own.
  EXPECT_DOUBLE_EQ(shockwaveDelay(2000, 0) - shockwaveDelay(0, 0), 0.5);
  // The second argument is a 0-1 share of the 0.08 s extra: 0.5 of it at distance 0 gives 0.04 s.
  EXPECT_NEAR(shockwaveDelay(0, 0.5f), 0.04, 1e-9);
}

// The collapsing building spans x 0..1000; target chunks stand to its +x side.
const Box kSource{0, 0, 0, 1000, 1000, 2000};
// The near face lies `gap` cm beyond the source's +x face at 1000, so the chunk's distance to the
// source is `gap`.
Box chunkOut(float gap) { return {1000 + gap, 0, 0, 1200 + gap, 200, 300}; }

TEST(ChainHits, DamageFadesSmoothlyToTheEdge) {
  const std::vector<Box> boxes{chunkOut(0), chunkOut(600), chunkOut(1200), chunkOut(1300)};
  const std::vector<float> hp{5000, 5000, 5000, 5000};
  const std::vector<std::uint8_t> eligible{1, 1, 1, 1};
  // One vector serves every call; the empty results further down show that each call replaces its
  // contents.
  std::vector<ChainHit> hits;
  // Damage is hit points x strength x (1 - distance / radius): gaps 0 and 600 give 5000 and 2500,
  // and gap 1200 gives 0, so it is left out like gap 1300.
  chainHitsFor(kSource, 1200, 1, boxes, hp, eligible, hits);
  ASSERT_EQ(hits.size(), 2u) << "at the radius nothing is left, beyond it nothing is reached";
  EXPECT_EQ(hits[0].chunk, 0);
  EXPECT_FLOAT_EQ(hits[0].damage, 5000) << "a touching chunk takes its full hit points";
  EXPECT_EQ(hits[1].chunk, 1);
  EXPECT_FLOAT_EQ(hits[1].damage, 2500) << "half the radius, half the damage";
  EXPECT_FLOAT_EQ(hits[1].distance, 600);

  chainHitsFor(kSource, 1200, 0.5f, boxes, hp, eligible, hits);
  EXPECT_FLOAT_EQ(hits[0].damage, 2500);
}

TEST(ChainHits, SkipsWhatCannotBeHitAndSortsTiesByIndex) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Box> boxes{chunkOut(300), chunkOut(100), {nan, 0, 0, 1, 1, 1}, chunkOut(100), chunkOut(0), chunkOut(50),
                               chunkOut(10)};
  const std::vector<float> hp{5000, 5000, 5000, 5000, 5000, 0}; // chunk 5 has no hit points, 6 no entry
  const std::vector<std::uint8_t> eligible{1, 1, 1, 1, 0, 1, 1};
  std::vector<ChainHit> hits;
  chainHitsFor(kSource, 1200, 1, boxes, hp, eligible, hits);
  // Chunk 2 has a NaN box, 4 is not eligible, 5 has no hit points and 6 lies past the end of hp.
  // The rest sort by distance, and 1 and 3, both 100 cm out, sort by index.
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].chunk, 1);
  EXPECT_EQ(hits[1].chunk, 3);
  EXPECT_EQ(hits[2].chunk, 0);

  struct Case {
    const char* name;
    Box source;
    float radius;
    float strength;
  };
  const Case none[] = {{"no strength", kSource, 1200, 0},
                       {"no radius", kSource, 0, 1},
                       {"invalid source", {0, 0, 0, nan, 1, 1}, 1200, 1}};
  for (const Case& c : none) {
    chainHitsFor(c.source, c.radius, c.strength, boxes, hp, eligible, hits);
    EXPECT_TRUE(hits.empty()) << c.name;
  }
}

TEST(ChainHits, MatchBruteForceOnRandomNeighbours) {
  std::mt19937 rng(5);
  std::vector<ChainHit> hits;
  for (int round = 0; round < 200; ++round) {
    const auto b = testing::randomBuilding(rng, 10 + static_cast<int>(rng() % 600));
    std::vector<float> hp(b.boxes.size());
    // Hit points start at -100, so some chunks have none to lose.
    for (auto& h : hp) h = std::uniform_real_distribution<float>(-100, 8000)(rng);
    const auto eligible = testing::randomAlive(rng, b.boxes.size(), 0.2);
    const float off = std::uniform_real_distribution<float>(-3000, 3000)(rng);
    const Box source{off - 1500, off, 0, off, off + 1500, 4000};
    const float radius = std::uniform_real_distribution<float>(500, 15000)(rng);
    const float strength = std::uniform_real_distribution<float>(0.1f, 2)(rng);
    chainHitsFor(source, radius, strength, b.boxes, hp, eligible, hits);
    const auto expected = testing::bruteForceChainHits(source, radius, strength, b.boxes, hp, eligible);
    ASSERT_EQ(hits.size(), expected.size()) << "round " << round;
    for (std::size_t i = 0; i < hits.size(); ++i) {
      ASSERT_EQ(hits[i].chunk, expected[i].chunk) << "round " << round;
      // Damage is compared exactly and in the same order, so the fast path must produce the
      // reference's float values, not just close ones.
      ASSERT_EQ(hits[i].damage, expected[i].damage) << "round " << round;
    }
  }
}

} // namespace
} // namespace rubble::destruction
