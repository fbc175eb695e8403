// How much of the engine may act, and the world as a whole, through the whole path: the master
// switch, joining an online session, a new mission, and what the engine publishes for the mod page
// and the HUD (status line, mode line, statistics, integrity labels).

#include "tests/destruction/engine_fixture.h"

#include "core/mod_status.h"

#include <vector>

namespace rubble::test {
namespace {

using game::BuildingState;

// Each reader takes modStatus().lock and returns a copy of what the engine last published, so a
// test compares a snapshot and not shared state that the engine may change during the next frame.
class EngineWorld : public EngineFixture {
protected:
  static std::string statusLine() { return statusLineCopy(); }
  static std::string modeText() {
    std::lock_guard guard(modStatus().lock);
    return modStatus().modeText;
  }
  static DestructionStats stats() {
    std::lock_guard guard(modStatus().lock);
    return modStatus().stats;
  }
  static std::vector<IntegrityLabel> labels() {
    std::lock_guard guard(modStatus().lock);
    return modStatus().labels;
  }
  // Breaks chunk `i` with 1e7 damage through the game's own hit, then runs one frame so the
  // engine's watch visit sees the loss before the test looks.
  void shoot(se::Object* b, int i) {
    ASSERT_TRUE(hit(b, i, 1.0e7f)) << i;
    frames(1);
  }
  // Counts the chunks of `b` that are not destroyed, so a test can follow how many have fallen
  // without knowing which ones.
  int standing(se::Object* b) const {
    int n = 0;
    for (se::Object* c : world->chunksOf(b))
      n += destroyed(c) ? 0 : 1;
    return n;
  }
};

// The two towers hold 2 x 1 x 3 = 6 and 1 x 1 x 2 = 2 chunks, giving the 8 chunks watched; only
// the first is near, and the car is the one tuned prop.
TEST_F(EngineWorld, TheStatusSaysWhatTheEngineDoes) {
  start();
  frames(1);
  EXPECT_EQ(statusLine(), "Waiting for a mission... (no buildings yet)");
  EXPECT_EQ(modeText(), "Offline: every setting applies.");
  tower({0, 0, 0}, 2, 1, 3);
  tower({0, 90000, 0}, 1, 1, 2); // beyond the active radius
  world->spawnProp(sg::propShape(sg::PropKind::Car, {0, 2000, 0}));
  settle();
  runFor(0.2f);
  EXPECT_EQ(statusLine(), "Active: 2 buildings (1 near), 8 chunks watched, 1 props tuned.");
  const DestructionStats s = stats();
  EXPECT_EQ(s.watchedBuildings, 2);
  EXPECT_EQ(s.nearBuildings, 1);
  EXPECT_EQ(s.chunksWatched, 8);
  EXPECT_EQ(s.propsTuned, 1);

  // With the master switch off, the status line changes within 0.2 s to say the game's own
  // destruction runs.
  settings().set(SettingId::Enabled, 0.0f);
  runFor(0.2f);
  EXPECT_EQ(statusLine(), "Off (master switch) - the game's own destruction runs.");
}

// Each case runs under a listen server and a client: an offline cascade is started, then the
// session is joined, and everything the engine had changed has to return to the game's values.
TEST_F(EngineWorld, OnlineTheEngineIsCosmeticOnly) {
  const struct {
    sg::NetMode mode;
    const char* text;
  } cases[] = {
      {sg::NetMode::ListenServer, "Online host: cosmetic only - falling copies of the chunks the game breaks; the city's "
                                  "gameplay stays vanilla, so every player sees the same buildings."},
      {sg::NetMode::Client, "Online client: cosmetic only - falling copies of the chunks the game breaks; the city's "
                            "gameplay stays vanilla, so every player sees the same buildings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    start();
    settings().set(SettingId::ChunkToughness, 2.0f);
    settings().set(SettingId::BlastEnabled, 0.0f);
    settings().set(SettingId::CascadeDelay, 2.0f);
    neverCollapse();
    se::Object* b = tower({0, 0, 0}, 1, 1, 6);
    settle();
    // ChunkToughness 2 makes this 10000 while offline; after joining, the test expects the game's
    // 5000.
    ASSERT_EQ(health(chunk(b, 5)), 10000.0f);
    shoot(b, 0);
    ASSERT_GT(game->queues.actions.pending(), 0u) << "a cascade on its way";

    world->setNetMode(c.mode); // the player joins a session while the game runs
    runFor(1.1f);              // the mode is looked at once a second
    EXPECT_EQ(modeText(), c.text);
    EXPECT_EQ(count("online session: cosmetic only (falling copies of the chunks the game breaks) - gameplay stays "
                    "vanilla for every player"),
              1);
    // Joining drops the queued cascade, so the pending count goes to zero and not after a delay.
    EXPECT_EQ(game->queues.actions.pending(), 0u);
    EXPECT_EQ(health(chunk(b, 5)), 5000.0f) << "the game's hit points";
    EXPECT_EQ(buildingFloat(b, world->fields().destructionRate), 21.0f);
    runFor(6.0f);
    EXPECT_EQ(standing(b), 4) << "the first layer fell before; online no more falls";
    EXPECT_EQ(statusLine(), "Active: 1 buildings (1 near), 6 chunks watched, 0 props tuned - cosmetic only.");
    // After this shot 3 of the 6 chunks stand, so half is lost; that is more than the 21 %
    // destruction rate checked above, so the game's own collapse has to fire.
    shoot(b, 3); // half of it gone: past the game's own 21 %
    EXPECT_EQ(state(b), BuildingState::Collapsed);
    EXPECT_EQ(game->counters.collapses, 1) << "the game's own collapse is still seen";
    // Each case needs a fresh fixture, so TearDown and SetUp run by hand between loop cases.
    TearDown();
    SetUp();
  }
}

// Breaks queued when the engine stopped will never run; their chunks still stand, so they hold
// again, and once the engine is back the structure is looked at afresh.
TEST_F(EngineWorld, BreaksQueuedWhenTheEngineStopsAreForgottenAndLookedAtAgain) {
  start();
  settings().set(SettingId::BlastEnabled, 0.0f);
  settings().set(SettingId::CascadeDelay, 0.5f);
  neverCollapse();
  se::Object* b = tower({0, 0, 0}, 1, 1, 8);
  settle();
  shoot(b, 0);
  // Six of eight standing means the shot chunk and one layer above it are gone, with the rest
  // still queued 0.5 s apart.
  ASSERT_TRUE(runUntil([&] { return standing(b) == 6; }, 1.0f)) << "the first layer broke off";
  // The switch goes off while breaks are still queued; one frame later the pending count and each
  // structuralQueued flag must be cleared.
  settings().set(SettingId::Enabled, 0.0f);
  frames(1);
  const game::BuildingRecord& r = *record(b);
  EXPECT_EQ(r.pendingStructuralBreaks, 0);
  for (const game::ChunkRecord& c : r.chunks)
    EXPECT_FALSE(c.structuralQueued);
  runFor(5.0f);
  EXPECT_EQ(standing(b), 6) << "nothing breaks while the engine is off";

  // With the engine back on, the structure check runs again and takes every hanging chunk: 8
  // chunks minus the one shot gives the 7 counted as broken by structure, including the layer that
  // fell before the switch.
  settings().set(SettingId::Enabled, 1.0f);
  runFor(5.0f);
  EXPECT_EQ(standing(b), 0) << "what still hangs in the air falls once the engine is back";
  EXPECT_EQ(game->counters.brokenByStructure, 7u);
}

TEST_F(EngineWorld, ANewMissionStartsTheWorldOver) {
  start();
  settings().set(SettingId::ChainEnabled, 0.0f);
  neverCollapse();
  se::Object* old = tower({0, 0, 0}, 1, 1, 4);
  settle();
  shoot(old, 0);
  runFor(1.0f);
  ASSERT_EQ(game->counters.brokenByStructure, 3u);
  // The key is kept so the old building can still be looked up with findBuilding after the world
  // is replaced.
  const game::ObjectKey oldKey = record(old)->key;

  settings().set(SettingId::LogLevel, 2.0f);
  // The number of "world reset" lines before the request is the baseline, so exactly one more is
  // expected after it.
  const int resets = count("world reset");
  se::Object* fresh = nullptr;
  // The callback spawns a 2 x 1 x 2 tower in the new world; two frames let the reset happen and
  // the new level load.
  loop->requestNewWorld([&](sg::GameWorld& w) { fresh = w.spawnBuilding(sg::towerShape({0, 0, 0}, 2, 1, 2)); });
  frames(2);
  EXPECT_EQ(count("world reset"), resets + 1);
  const game::BuildingRecord* forgotten = game->findBuilding(oldKey);
  EXPECT_TRUE(forgotten == nullptr || forgotten->state == BuildingState::Vanilla)
      << "the old level's building, on its way out, is never watched again";
  // The counters start again from zero, so the old level's three structural breaks no longer show.
  EXPECT_EQ(game->counters.brokenByStructure, 0u);
  EXPECT_EQ(game->counters.brokenByShots, 0u);
  settle();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(state(fresh), BuildingState::Watched);
  runFor(0.2f);
  EXPECT_EQ(stats().brokenByShots, 0u);
  EXPECT_EQ(stats().watchedBuildings, 1);
  shoot(fresh, 0);
  EXPECT_EQ(game->counters.brokenByShots, 1u);
}

// Seventy damaged buildings around the camera: 64 labels, each over its building's middle, 1.5 m
// above its top, saying how much stands and where it comes down.
TEST_F(EngineWorld, DamagedBuildingsNearTheCameraGetAtMostSixtyFourLabels) {
  start();
  settings().set(SettingId::HudIntegrity, 1.0f);
  settings().set(SettingId::BlastEnabled, 0.0f);
  // Blast, structure and chain are off, so only the hit chunk breaks and every building shows the
  // same numbers.
  settings().set(SettingId::StructureEnabled, 0.0f);
  settings().set(SettingId::ChainEnabled, 0.0f);
  settings().set(SettingId::CollapseRule, 1.0f);
  settings().set(SettingId::CollapseThresholdScale, 1.5f);
  std::vector<se::Object*> row;
  for (int i = 0; i < 70; ++i)
    row.push_back(tower({static_cast<float>((i % 10) * 1000 - 4500), static_cast<float>((i / 10) * 1000), 0}, 2, 2, 2));
  settle();
  runFor(0.5f);
  for (se::Object* b : row)
    ASSERT_TRUE(hit(b, 0, 1.0e7f));
  runFor(0.5f);
  const std::vector<IntegrityLabel> shown = labels();
  ASSERT_EQ(shown.size(), kMaxIntegrityLabels);
  EXPECT_EQ(stats().damagedBuildings, 70);
  const IntegrityLabel& first = shown[0];
  EXPECT_FLOAT_EQ(first.x, -4500.0f);
  EXPECT_FLOAT_EQ(first.y, 0.0f);
  EXPECT_FLOAT_EQ(first.z, 500.0f + 150.0f);
  EXPECT_FLOAT_EQ(first.intact, 87.5f);
  EXPECT_FLOAT_EQ(first.fallsBelow, 100.0f - 31.5f) << "the scaled threshold of 21 % x 1.5";
  EXPECT_EQ(first.collapsing, 0);

  settings().set(SettingId::HudRange, 35.0f); // the four nearest of the first row
  runFor(0.2f);
  EXPECT_EQ(labels().size(), 4u);
  settings().set(SettingId::HudIntegrity, 0.0f);
  runFor(0.2f);
  EXPECT_TRUE(labels().empty());
}

// fallsBelow is 100 minus the collapse percent in effect: 21 % gives 79 and ruins at 75 % give 25.
// At 100 % the building never collapses, which the label marks as -1. Online, the game's 79 holds
// whatever rule is set.
TEST_F(EngineWorld, ALabelsCollapsePointFollowsTheRuleInEffect) {
  const struct {
    const char* name;
    int rule;
    float ruinPercent;
    sg::NetMode mode;
    float fallsBelow;
  } cases[] = {
      {"vanilla: the game's 21 %", 0, 100.0f, sg::NetMode::Standalone, 79.0f},
      {"ruins at 75 %", 2, 75.0f, sg::NetMode::Standalone, 25.0f},
      {"ruins at 100 %: never", 2, 100.0f, sg::NetMode::Standalone, -1.0f},
      {"online: the game's own rule", 2, 75.0f, sg::NetMode::Client, 79.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    world->setNetMode(c.mode);
    settings().set(SettingId::HudIntegrity, 1.0f);
    settings().set(SettingId::BlastEnabled, 0.0f);
    settings().set(SettingId::CollapseRule, static_cast<float>(c.rule));
    settings().set(SettingId::RuinCollapsePercent, c.ruinPercent);
    se::Object* b = tower({0, 0, 0}, 4, 4, 2);
    settle();
    ASSERT_TRUE(hit(b, 0, 1.0e7f));
    runFor(0.3f);
    const auto shown = labels();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FLOAT_EQ(shown[0].fallsBelow, c.fallsBelow);
    TearDown();
    SetUp();
  }
}

} // namespace
} // namespace rubble::test
