// Blast spread and chunk breaks through the whole path: the game's own hit on a chunk, the watch
// pass measuring it, the queued damage reaching the neighbours in time, and breaks through the
// game's BreakApart and DamagePart.

#include "tests/destruction/engine_fixture.h"

#include "destruction/object_memory.h"

namespace rubble::test {
namespace {

using game::BuildingState;

// Small buildings would come down after their first lost chunk; ruins that never fall keep the
// blasts in view.
class EngineBlast : public EngineFixture {
protected:
  game::Game& start() {
    game::Game& g = EngineFixture::start();
    neverCollapse();
    return g;
  }

  // `n` chunks of 250 cm in a row along x, watched.
  se::Object* watchedRow(int n) {
    se::Object* b = tower({0, 0, 0}, n, 1, 1);
    settle();
    EXPECT_EQ(state(b), BuildingState::Watched);
    return b;
  }
};

TEST_F(EngineBlast, OnlyAHitOfTheMinimumShareSpreads) {
  const struct {
    float toughness;
    float hitDamage;
    bool spreads;
  } cases[] = {{1.0f, 200.0f, true}, {1.0f, 199.0f, false}, {2.0f, 400.0f, true}, {2.0f, 399.0f, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "toughness " << c.toughness << ", hit " << c.hitDamage);
    start();
    settings().set(SettingId::ChunkToughness, c.toughness);
    se::Object* b = watchedRow(3);
    const float full = health(chunk(b, 0));
    ASSERT_TRUE(hit(b, 1, c.hitDamage));
    runFor(0.1f);
    EXPECT_EQ(health(chunk(b, 0)) < full, c.spreads);
    EXPECT_EQ(health(chunk(b, 2)) < full, c.spreads);
    TearDown();
    SetUp();
  }
}

TEST_F(EngineBlast, ABlastReachesAFartherChunkLaterAndDamagedChunksDoNotSpreadAgain) {
  start();
  settings().set(SettingId::BlastRadius, 40.0f);
  settings().set(SettingId::BlastFalloff, 0.0f); // constant: every chunk in reach takes the same share
  sg::BuildingDesc desc = sg::towerShape({0, 0, 0}, 2, 1, 1);
  // A third chunk 30 m from the second one's centre (x = 125).
  desc.chunks.push_back({.box = {{125.0f + 3000.0f + 125.0f, 0.0f, 125.0f}, {125.0f, 125.0f, 125.0f}}});
  se::Object* b = world->spawnBuilding(desc);
  settle();
  ASSERT_EQ(state(b), BuildingState::Watched);

  ASSERT_TRUE(hit(b, 1, 1000.0f));
  const float hitAt = world->timeSeconds();
  frames(1); // the watch sees the hit: the blast is on its way
  ASSERT_TRUE(runUntil([&] { return health(chunk(b, 0)) < 5000.0f; }, 1.0f));
  EXPECT_NEAR(world->timeSeconds() - hitAt, 1.0f / 60.0f + 125.0f / 6000.0f, 1.0f / 60.0f) << "1.25 m away";
  EXPECT_FLOAT_EQ(health(chunk(b, 0)), 5000.0f - 600.0f);
  ASSERT_TRUE(runUntil([&] { return health(chunk(b, 2)) < 5000.0f; }, 2.0f));
  EXPECT_NEAR(world->timeSeconds() - hitAt, 0.5f + 1.0f / 60.0f, 1.0f / 30.0f) << "30 m at 60 m a second";
  EXPECT_FLOAT_EQ(health(chunk(b, 2)), 4400.0f);

  runFor(1.0f);
  EXPECT_EQ(game->queues.actions.pending(), 0u);
  EXPECT_FLOAT_EQ(health(chunk(b, 1)), 4000.0f) << "the damage the engine did spreads no further";
}

TEST_F(EngineBlast, AStrongBlastBreaksItsNeighboursThroughTheGame) {
  start();
  settings().set(SettingId::BlastStrength, 3.0f);
  se::Object* b = watchedRow(3);
  ASSERT_FALSE(world->getBool(b, world->fields().rootBroken));
  ASSERT_TRUE(hit(b, 1, 5000.0f));
  runFor(0.1f);
  for (int i : {0, 2}) {
    EXPECT_TRUE(destroyed(chunk(b, i)));
    EXPECT_TRUE(record(b)->chunks[static_cast<std::size_t>(i)].brokenByEngine);
  }
  EXPECT_TRUE(world->getBool(b, world->fields().rootBroken)) << "BreakApart before the first break";
  EXPECT_EQ(*sg::bytesAt(b, sg::places::kBuildingBrokenByOthers), 1);
  settle();
  EXPECT_EQ(game->counters.brokenByBlast, 2u);
  EXPECT_EQ(game->counters.brokenByShots, 1u);
  EXPECT_EQ(record(b)->destroyedChunks, 3) << "no chunk counted twice";
  EXPECT_EQ(world->destruction().tally().chunksBroken, 3u);
}

TEST_F(EngineBlast, ARefusedBreakIsLoggedOnceAndTheChunkNeverTargetedAgain) {
  start();
  settings().set(SettingId::BlastStrength, 3.0f);
  settings().set(SettingId::BlastRadius, 3.0f); // the hit chunk's two neighbours only
  se::Object* b = watchedRow(5);
  *sg::bytesAt(chunk(b, 3), sg::places::kVisible) = 0; // hidden: the game will not break it
  ASSERT_TRUE(hit(b, 2, 5000.0f));
  runFor(0.1f);
  EXPECT_TRUE(destroyed(chunk(b, 1)));
  EXPECT_FALSE(destroyed(chunk(b, 3)));
  EXPECT_TRUE(record(b)->chunks[3].refused);
  const std::string refused = "the game refused to break a chunk (it may be hidden) - it stays";
  EXPECT_EQ(count(refused), 1);

  *sg::bytesAt(chunk(b, 3), sg::places::kVisible) = 1; // breakable again, but no longer a target
  settings().set(SettingId::BlastRadius, 8.0f);
  ASSERT_TRUE(hit(b, 4, 5000.0f));
  settle();
  EXPECT_FALSE(destroyed(chunk(b, 3)));
  EXPECT_LE(count(refused), 1) << "once for the whole run";
}

TEST_F(EngineBlast, NoBlastFromAFarBuildingOrWhileOnline) {
  const struct {
    const char* name;
    float activeRadius;
    sg::NetMode mode;
  } cases[] = {{"far", 100.0f, sg::NetMode::Standalone}, {"online", 600.0f, sg::NetMode::ListenServer}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    world->setNetMode(c.mode);
    settings().set(SettingId::ActiveRadius, c.activeRadius);
    se::Object* b = tower({40000, 0, 0}, 3, 1, 3); // large enough not to fall from one lost chunk
    settle();
    ASSERT_TRUE(hit(b, 1, 5000.0f));
    runFor(0.2f);
    EXPECT_EQ(health(chunk(b, 0)), 5000.0f);
    EXPECT_EQ(game->counters.brokenByShots, 1u) << "the game's own break is still seen";
    TearDown();
    SetUp();
  }
}

} // namespace
} // namespace rubble::test
