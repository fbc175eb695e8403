// Which way a physics copy flies, by what broke its chunk, and the colour a burst is given.

#include "destruction/rules/chunk_effects.h"

#include <gtest/gtest.h>

#include <cmath>

namespace rubble::destruction {
namespace {

TEST(ChunkEffects, EachCausePushesItsOwnWayAndDegenerateOnesGoUpOrDown) {
  // Each constant is the horizontal part of its normalised vector, for example 1 / sqrt(1 + 0.3 x
  // 0.3) for the blast.
  const float blastUp = 1.0f / std::sqrt(1.09f); // (1, 0, 0.3) normalised
  const float chainUp = 1.0f / std::sqrt(1.1225f); // (1, 0, 0.35)
  const float fallOut = 0.8f / std::sqrt(0.68f);   // (0.8, 0, -0.2)
  struct Case {
    const char* name;
    LossCause cause;
    Vec3 chunk, origin, buildingCentre;
    Vec3 direction;
    float speed;
  };
  // Each cause has its own speed: 800 for a blast, 500 for a shockwave, 250 for lost support and
  // 450 for the game's break. When the horizontal direction cannot be formed, the result is
  // straight up or, for lost support, straight down.
  const Case cases[] = {
      {"blast from the side", LossCause::BlastSpread, {100, 0, 50}, {0, 0, 50}, {}, {blastUp, 0, 0.3f * blastUp}, 800},
      {"blast inside the chunk: straight up", LossCause::BlastSpread, {5, 5, 5}, {5, 5, 5}, {}, {0, 0, 1}, 800},
      {"shockwave along the ground, height ignored", LossCause::ChainReaction, {300, 0, 900}, {0, 0, 0}, {},
       {chainUp, 0, 0.35f * chainUp}, 500},
      {"shockwave from straight below", LossCause::ChainReaction, {0, 0, 900}, {0, 0, 0}, {}, {0, 0, 1}, 500},
      {"lost support: outward and down", LossCause::StructuralFailure, {0, 400, 700}, {9, 9, 9}, {0, 0, 300},
       {0, fallOut, -0.2f * fallOut / 0.8f}, 250},
      {"lost support in the middle: straight down", LossCause::StructuralFailure, {0, 0, 700}, {}, {0, 0, 300},
       {0, 0, -1}, 250},
      {"the game's own break, away from the shot", LossCause::GameBreak, {0, 1000, 0}, {0, 0, 0}, {},
       {0, 1.0f / std::sqrt(1.0625f), 0.25f / std::sqrt(1.0625f)}, 450},
  };
  for (const Case& c : cases) {
    // Lost support is measured from the building centre; its origin {9, 9, 9} is not the chunk's
    // position and does not change the expected direction.
    const Push p = pushFor(c.cause, c.chunk, c.origin, c.buildingCentre);
    EXPECT_NEAR(p.direction.x, c.direction.x, 1e-5) << c.name;
    EXPECT_NEAR(p.direction.y, c.direction.y, 1e-5) << c.name;
    EXPECT_NEAR(p.direction.z, c.direction.z, 1e-5) << c.name;
    EXPECT_EQ(p.baseSpeed, c.speed) << c.name;
  }
  // The game's break seen from inside the chunk: up, never a zero direction.
  const Push fromInside = pushFor(LossCause::GameBreak, {7, 7, 7}, {7, 7, 7}, {});
  EXPECT_NEAR(fromInside.direction.z, 1.0f, 1e-6);
}

TEST(ChunkEffects, WhichCausesGetACopyInEachMode) {
  const LossCause causes[] = {LossCause::GameBreak, LossCause::BlastSpread, LossCause::StructuralFailure,
                              LossCause::ChainReaction};
  // Mode 0 copies nothing, mode 1 only lost support, mode 2 everything but the game's own break,
  // and mode 3 every cause.
  const bool wanted[4][4] = {// game, blast, structure, chain
                             {false, false, false, false},
                             {false, false, true, false},
                             {false, true, true, true},
                             {true, true, true, true}};
  for (int mode = 0; mode < 4; ++mode)
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(physicsCopyWanted(mode, causes[i]), wanted[mode][i]) << "mode " << mode << ", cause " << i;
}

TEST(ChunkEffects, PushScaleAndColoursConvert) {
  // The push scale is clamped to 0-2.
  EXPECT_EQ(clampPushScale(3.0f), 2.0f);
  EXPECT_EQ(clampPushScale(-0.5f), 0.0f);
  EXPECT_EQ(clampPushScale(0.7f), 0.7f);
  // Bytes blue, green, red, alpha; 10 lies below the sRGB toe and scales linearly.
  const LinearColour c = linearColour(0x80FF0A00);
  EXPECT_FLOAT_EQ(c.r, 1.0f);
  EXPECT_NEAR(c.g, 10.0f / 255.0f / 12.92f, 1e-7);
  EXPECT_EQ(c.b, 0.0f);
  EXPECT_NEAR(c.a, 128.0f / 255.0f, 1e-7);
}

} // namespace
} // namespace rubble::destruction
