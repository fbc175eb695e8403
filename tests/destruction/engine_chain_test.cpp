// Chain reactions through the whole path: the game brings a building down, the watch visit sees it,
// the shockwave queues damage for the neighbours' chunks, and the executor takes it off them through
// the game's own damage.

#include "tests/destruction/engine_fixture.h"

#include "core/mod_status.h"

#include <string>
#include <vector>

namespace rubble::test {
namespace {

class EngineChain : public EngineFixture {
protected:
  game::Game& startChains() {
    game::Game& g = start();
    settings().set(SettingId::BlastEnabled, 0.0f);
    settings().set(SettingId::StructureEnabled, 0.0f);
    neverCollapse();
    return g;
  }

  // The game brings the building down itself (DestroyAllWithEffect), as a mission script does.
  void collapse(se::Object* b) {
    alignas(8) std::uint8_t params[8] = {1};
    ASSERT_TRUE(se::processEvent(b, b->classPrivate->findFunction("DestroyAllWithEffect"), params));
  }
  bool down(se::Object* b) const { return world->getBool(b, world->fields().isDestruction); }

  // Chunks of `b` that took damage or broke.
  int hurt(se::Object* b) const {
    int n = 0;
    for (se::Object* c : world->chunksOf(b))
      n += destroyed(c) || health(c) < 5000.0f ? 1 : 0;
    return n;
  }

  static std::vector<std::string> notices() {
    std::lock_guard guard(modStatus().lock);
    std::vector<std::string> out;
    for (const Notice& n : modStatus().notices)
      out.push_back(n.text);
    return out;
  }
  static void clearNotices() {
    std::lock_guard guard(modStatus().lock);
    modStatus().notices.clear();
  }
};

// The reach is the collapsing building's height x ChainRadiusScale (0.6), kept within 5-150 m: a
// neighbour whose nearest chunk lies just inside it is shaken, one just outside is not.
TEST_F(EngineChain, TheShockwaveReachesTheHeightTimesTheScaleWithinItsLimits) {
  const struct {
    const char* name;
    int floors;    // of 2.5 m
    float reachCm; // expected reach
  } cases[] = {{"a 20 m building reaches 12 m", 8, 1200.0f},
               {"a 2.5 m shed still reaches 5 m", 1, 500.0f},
               {"a 300 m tower reaches only 150 m", 120, 15000.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startChains();
    se::Object* source = tower({0, 0, 0}, 1, 1, c.floors);
    // Neighbours east and west, their near faces 50 cm inside and outside the reach.
    se::Object* inside = tower({125 + c.reachCm - 50 + 125, 0, 0}, 1, 1, 1);
    se::Object* outside = tower({-(125 + c.reachCm + 50 + 125), 0, 0}, 1, 1, 1);
    settle();
    collapse(source);
    runFor(4.0f);
    EXPECT_EQ(hurt(inside), 1);
    EXPECT_EQ(hurt(outside), 0);
    TearDown();
    SetUp();
  }
}

TEST_F(EngineChain, TheWaveArrivesHalfASecondLaterTwentyMetresOn) {
  startChains();
  settings().set(SettingId::ChainRadiusScale, 1.0f);
  se::Object* source = tower({0, 0, 0}, 1, 1, 16); // 40 m: it reaches 40 m
  se::Object* touching = tower({250, 0, 0}, 1, 1, 1);
  se::Object* far = tower({0, 125 + 2000 + 125, 0}, 1, 1, 1); // 20 m away
  settle();
  collapse(source);
  int touchedAt = -1, farAt = -1;
  for (int f = 0; f < 90 && (touchedAt < 0 || farAt < 0); ++f) {
    frames(1);
    if (touchedAt < 0 && hurt(touching) > 0)
      touchedAt = f;
    if (farAt < 0 && hurt(far) > 0)
      farAt = f;
  }
  ASSERT_GE(touchedAt, 0);
  ASSERT_GE(farAt, 0);
  const float later = static_cast<float>(farAt - touchedAt) / 60.0f;
  EXPECT_GE(later, 0.5f - 0.08f - 1.0f / 60.0f);
  EXPECT_LE(later, 0.5f + 0.08f + 1.0f / 60.0f);
  EXPECT_EQ(health(chunk(touching, 0)), 5000.0f * (1.0f - 0.35f)) << "the full hit points x ChainStrength";
}

TEST_F(EngineChain, DepthOneShakesTheNeighboursButTheirCollapseStartsNothing) {
  startChains();
  settings().set(SettingId::ChainMaxDepth, 1.0f);
  settings().set(SettingId::ChainStrength, 2.0f);
  settings().set(SettingId::RuinCollapsePercent, 50.0f); // the neighbour falls from the wave
  se::Object* source = tower({0, 0, 0}, 1, 1, 8);                // reaches 12 m
  se::Object* neighbour = tower({750, 0, 0}, 1, 1, 2);            // 5 m off: both chunks break
  se::Object* next = tower({1480, 0, 0}, 1, 1, 2); // 12.3 m from the source, 4.8 m from the neighbour
  settle();
  collapse(source);
  ASSERT_TRUE(runUntil([&] { return down(neighbour); }, 2.0f));
  runFor(2.0f);
  EXPECT_EQ(record(neighbour)->chainDepth, 1);
  EXPECT_EQ(hurt(next), 0);
  EXPECT_EQ(game->counters.collapses, 2);
  EXPECT_EQ(game->counters.collapsesByChain, 1);
  EXPECT_GT(game->counters.brokenByChain, 0u);
}

TEST_F(EngineChain, NothingStartsWithoutStrengthOrFromAFarCollapse) {
  const struct {
    const char* name;
    float strength;
    float y; // where the two stand; the camera is at y = -30 m
  } cases[] = {{"strength 0", 0.0f, 0.0f}, {"beyond the active radius of 100 m", 0.35f, 12000.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startChains();
    settings().set(SettingId::ChainStrength, c.strength);
    settings().set(SettingId::ActiveRadius, 100.0f);
    se::Object* source = tower({0, c.y, 0}, 1, 1, 8);
    se::Object* neighbour = tower({500, c.y, 0}, 1, 1, 2);
    settle();
    clearNotices();
    collapse(source);
    runFor(1.0f);
    EXPECT_EQ(game->counters.collapses, 1);
    EXPECT_EQ(hurt(neighbour), 0);
    EXPECT_TRUE(notices().empty());
    TearDown();
    SetUp();
  }
}

TEST_F(EngineChain, OneNoticeNamesTheBuildingsHitAndLaterOnesWaitTwoSeconds) {
  startChains();
  se::Object* first = tower({0, 0, 0}, 1, 1, 8);
  se::Object* a = tower({500, 0, 0}, 1, 1, 1);
  se::Object* bSide = tower({-500, 0, 0}, 1, 1, 1);
  se::Object* second = tower({0, 5000, 0}, 1, 1, 8);
  tower({500, 5000, 0}, 1, 1, 1);
  se::Object* third = tower({0, 10000, 0}, 1, 1, 8);
  tower({500, 10000, 0}, 1, 1, 1);
  settle();
  clearNotices();
  collapse(first);
  frames(1);
  collapse(second);
  frames(1);
  EXPECT_EQ(notices(), std::vector<std::string>{"Chain reaction: the collapse hits 2 buildings"});
  EXPECT_EQ(hurt(a) + hurt(bSide), 0) << "queued, still on its way";
  runFor(0.2f);
  EXPECT_EQ(hurt(a) + hurt(bSide), 2);
  runFor(2.1f);
  clearNotices();
  collapse(third);
  frames(1);
  EXPECT_EQ(notices(), std::vector<std::string>{"Chain reaction: the collapse hits the building next to it"});
}

TEST_F(EngineChain, ABuildingTheRulesBroughtDownIsNoTarget) {
  startChains();
  settings().set(SettingId::RuinCollapsePercent, 50.0f);
  se::Object* source = tower({0, 0, 0}, 1, 1, 8);
  se::Object* ruin = tower({500, 0, 0}, 2, 1, 1);
  settle();
  ASSERT_TRUE(hit(ruin, 0, 1.0e7f));
  frames(1);
  ASSERT_TRUE(record(ruin)->collapsedByRules) << "its collapse is queued";
  ASSERT_EQ(game->queues.actions.pending(), 1u);
  collapse(source);
  frames(1);
  EXPECT_EQ(game->queues.actions.pending(), 1u) << "no wave queued for it";
}

} // namespace
} // namespace rubble::test
