/*
 * Checks RandomGenerator against a fixed sequence from its default state, then over 200000 draws
 * checks that uniform() stays in [0, 1) and uniform(90, 270) stays in [90, 270]. A replay depends
 * on both.
 */
#include "destruction/rules/random.h"

#include <gtest/gtest.h>

namespace rubble::destruction {
namespace {

TEST(RandomGenerator, ProducesTheFixedSequence) {
  // Worked out separately from the initial state; a replay depends on exactly these numbers.
  RandomGenerator random;
  const std::uint32_t expected[] = {0x915be919u, 0x0ae1f73eu, 0x1224bf41u, 0x4432e0dcu, 0x3e065108u};
  for (const std::uint32_t e : expected) EXPECT_EQ(random.next(), e);

  // A new generator starts from the same state, so its first two uniform draws are fixed as well.
  RandomGenerator again;
  EXPECT_FLOAT_EQ(again.uniform(), 0.5678086876869202f);
  EXPECT_FLOAT_EQ(again.uniform(), 0.04251044988632202f);
}

TEST(RandomGenerator, UniformNumbersStayBelowOne) {
  RandomGenerator random;
  float lowest = 1, highest = 0;
  for (int i = 0; i < 200000; ++i) {
    const float u = random.uniform();
    ASSERT_GE(u, 0.0f);
    ASSERT_LT(u, 1.0f);
    lowest = std::min(lowest, u);
    highest = std::max(highest, u);
    const float d = random.uniform(90, 270);
    ASSERT_GE(d, 90.0f);
    ASSERT_LE(d, 270.0f);
  }
  // The extreme draws show that the whole range is reached, not only a squeezed part of it.
  EXPECT_LT(lowest, 0.001f);
  EXPECT_GT(highest, 0.999f);
}

} // namespace
} // namespace rubble::destruction
