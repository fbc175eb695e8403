#include "destruction/rules/cascade.h"

#include <gtest/gtest.h>

#include <limits>

namespace rubble::destruction {
namespace {

// A chunk of the given height standing at `bottom` cm.
Box chunkAt(float bottom, float height = 300) { return {0, 0, bottom, 200, 200, bottom + height}; }

std::vector<CascadeBreak> schedule(const std::vector<std::int32_t>& breakList, const std::vector<Box>& boxes,
                                   float delay, float jitter, RandomGenerator& random) {
  std::vector<float> heights;
  std::vector<CascadeBreak> out;
  scheduleCascade(breakList, boxes, delay, jitter, random, heights, out);
  return out;
}

// The schedule breaks chunks 0, 1, 2, ... in that order, chunk i after delays[i].
void expectInIndexOrder(const std::vector<CascadeBreak>& s, const std::vector<float>& delays) {
  ASSERT_EQ(s.size(), delays.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].chunk, static_cast<std::int32_t>(i));
    EXPECT_FLOAT_EQ(s[i].delay, delays[i]) << "chunk " << i;
  }
}

TEST(Cascade, BreaksBottomLayerFirstOneDelayPerLayer) {
  // Listed top first; the schedule still starts at the bottom.
  const std::vector<Box> boxes{chunkAt(0), chunkAt(300), chunkAt(600), chunkAt(900)};
  RandomGenerator random;
  expectInIndexOrder(schedule({3, 2, 1, 0}, boxes, 0.25f, 0, random), {0, 0.25f, 0.5f, 0.75f});
}

TEST(Cascade, LayersAreAsTallAsTheUpperMedianChunk) {
  struct Chunk {
    float bottom;
    float height;
    float layer; // expected
  };
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
  };
  const Case cases[] = {
      // Heights 100, 200, 400, 800: the upper middle one, 400, makes bottoms 0-300 one layer.
      {"even count", {{0, 800, 0}, {100, 100, 0}, {200, 400, 0}, {300, 200, 0}}},
      {"odd count", {{0, 100, 0}, {100, 100, 1}, {200, 100, 2}}},
      {"tiny chunks still make 50 cm layers", {{0, 10, 0}, {50, 10, 1}, {120, 10, 2}}},
      {"counted from the lowest chunk", {{1000, 300, 0}, {1299, 300, 0}, {1300, 300, 1}}},
  };
  for (const Case& c : cases) {
    std::vector<Box> boxes;
    std::vector<std::int32_t> list;
    for (const Chunk& k : c.chunks) {
      list.push_back(static_cast<std::int32_t>(boxes.size()));
      boxes.push_back(chunkAt(k.bottom, k.height));
    }
    RandomGenerator random;
    const auto s = schedule(list, boxes, 1, 0, random);
    ASSERT_EQ(s.size(), c.chunks.size()) << c.name;
    for (const CascadeBreak& b : s) EXPECT_EQ(b.delay, c.chunks[static_cast<std::size_t>(b.chunk)].layer) << c.name;
  }
}

// Floors stacked one on the other, each bottom the top of the one below: every bottom lies on a
// layer boundary, and rounding must not put two floors into one layer.
TEST(Cascade, ChunksStackedOnLayerBoundariesGetOneLayerEach) {
  struct Case {
    float base;
    float height;
  } cases[] = {{24.4f, 333.3f}, {37.1f, 62.8f}, {37.1f, 60.7f}, {0.0f, 333.3f}, {1000.0f, 1000.0f / 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.base << " + " << c.height);
    std::vector<Box> boxes;
    float bottom = c.base;
    for (int i = 0; i < 3; ++i) {
      boxes.push_back(chunkAt(bottom, c.height));
      bottom = boxes.back().maxZ;
    }
    RandomGenerator random;
    expectInIndexOrder(schedule({2, 1, 0}, boxes, 1, 0, random), {0, 1, 2});
  }
}

TEST(Cascade, WithoutDelayOrJitterEverythingBreaksAtOnceInIndexOrder) {
  const std::vector<Box> boxes{chunkAt(900), chunkAt(0), chunkAt(600), chunkAt(300)};
  RandomGenerator random;
  expectInIndexOrder(schedule({2, 0, 3, 1}, boxes, 0, 0, random), {0, 0, 0, 0});
}

TEST(Cascade, JitterTakesOneDrawPerChunkInListOrder) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Box> boxes{chunkAt(0), {nan, 0, 0, 1, 1, 1}, chunkAt(0), chunkAt(0)};
  RandomGenerator random;
  RandomGenerator expected;
  // Chunk 1 has no valid box and index 9 does not exist: neither is scheduled nor draws.
  const auto s = schedule({3, 1, 9, 0, 2}, boxes, 0.5f, 0.2f, random);
  const float u3 = expected.uniform(), u0 = expected.uniform(), u2 = expected.uniform();
  ASSERT_EQ(s.size(), 3u);
  std::vector<std::pair<std::int32_t, float>> got;
  for (const CascadeBreak& b : s) got.emplace_back(b.chunk, b.delay);
  std::vector<std::pair<std::int32_t, float>> want{{3, u3 * 0.2f}, {0, u0 * 0.2f}, {2, u2 * 0.2f}};
  std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.second < b.second; });
  EXPECT_EQ(got, want);
  EXPECT_EQ(random.next(), expected.next()) << "exactly three draws";
}

// The generator is the engine's one: a draw skipped here would change every later draw of the
// engine (shockwave delays, physics-chunk pushes), so even a cascade without jitter takes its draws.
TEST(Cascade, EveryScheduledChunkDrawsOnceEvenWithoutJitter) {
  const std::vector<Box> boxes{chunkAt(0), chunkAt(300), chunkAt(600)};
  for (const float jitter : {0.0f, -1.0f}) {
    SCOPED_TRACE(jitter);
    RandomGenerator random;
    RandomGenerator expected;
    expectInIndexOrder(schedule({0, 1, 2}, boxes, 0.5f, jitter, random), {0, 0.5f, 1});
    for (int i = 0; i < 3; ++i) expected.next();
    EXPECT_EQ(random.next(), expected.next()) << "exactly three draws";
  }
}

TEST(Cascade, NegativeDelaysCountAsNoneAndAnEmptyListSchedulesNothing) {
  const std::vector<Box> boxes{chunkAt(0), chunkAt(300)};
  RandomGenerator random;
  for (const CascadeBreak& b : schedule({0, 1}, boxes, -1, -1, random)) EXPECT_EQ(b.delay, 0.0f);
  EXPECT_TRUE(schedule({}, boxes, 1, 1, random).empty());
}

} // namespace
} // namespace rubble::destruction
