// Collapse rules, building values and the debris table through the whole path: what the engine
// writes into the game's buildings and table, when it brings a building down itself, the notices
// of collapses, and every value back when the master switch goes off.

#include "tests/destruction/engine_fixture.h"

#include "destruction/object_memory.h"

namespace rubble::test {
namespace {

using game::BuildingState;

// Adds two helpers to the shared fixture. One breaks a run of chunks one frame apart. The other
// reads the game's isDestruction flag, which tells whether a building is down.
class EngineCollapse : public EngineFixture {
protected:
  // Breaks chunks [from, to) through the game's own weapons and lets the engine see each loss.
  void breakChunks(se::Object* b, int from, int to) {
    // Each chunk gets a hit of 1.0e6 and its own frame, so the engine sees the losses one at a
    // time and in order.
    for (int i = from; i < to; ++i) {
      ASSERT_TRUE(hit(b, i, 1.0e6f)) << i;
      frames(1);
    }
  }
  bool down(se::Object* b) const { return world->getBool(b, world->fields().isDestruction); }
};

// The expected values follow the rule. Rule 0 keeps the table's rate, so 21 stays 21. Rule 1
// scales it by CollapseThresholdScale: 21 x 1.5 = 31.5, while 80 x 1.5 = 120 is capped at 100.
// Rule 2 gives 100.
TEST_F(EngineCollapse, TheCollapseThresholdTheGameIsGiven) {
  const struct {
    int rule;
    float gameRate;
    float expected;
  } cases[] = {{0, 21.0f, 21.0f}, {1, 21.0f, 31.5f}, {1, 80.0f, 100.0f}, {2, 21.0f, 100.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "rule " << c.rule << ", rate " << c.gameRate);
    start();
    settings().set(SettingId::CollapseRule, static_cast<float>(c.rule));
    settings().set(SettingId::CollapseThresholdScale, 1.5f);
    // The row is changed before the tower with param id 9 is spawned, so the building is found
    // with the altered rate.
    ASSERT_TRUE(world->tables().setField(sg::TableId::BuildingParam, "9", "fDestructionRate", c.gameRate));
    se::Object* b = tower({0, 0, 0}, 2, 1, 1, 9);
    settle();
    EXPECT_FLOAT_EQ(buildingFloat(b, world->fields().destructionRate), c.expected);
    TearDown();
    SetUp();
  }
}

// Param id 60 has a 10 % rate, so 5 of its 50 chunks may go and the 6th loss brings it down. Under
// rule 2 at 75 % of 100 chunks, the tower stands through 74 losses and falls at the 75th. At 100 %
// of 10 chunks, even the 10th loss brings no collapse.
TEST_F(EngineCollapse, VanillaComesDownPastTheGamesRateAndRuinsAtItsShare) {
  const struct {
    const char* name;
    int rule;
    float ruinPercent;
    int wide, deep; // destructible chunks: wide x deep
    std::int32_t id;
    int standsAfter; // losses after which it still stands
    bool fallsAtNext;
  } cases[] = {
      {"Vanilla, 10 % of 50", 0, 75.0f, 10, 5, 60, 5, true},
      {"Ruins at 75 % of 100", 2, 75.0f, 10, 10, 1, 74, true},
      {"Ruins at 100 %", 2, 100.0f, 5, 2, 1, 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    settings().set(SettingId::CollapseRule, static_cast<float>(c.rule));
    settings().set(SettingId::RuinCollapsePercent, c.ruinPercent);
    settings().set(SettingId::BlastEnabled, 0.0f);
    se::Object* b = tower({0, 0, 0}, c.wide, c.deep, 1, c.id);
    settle();
    breakChunks(b, 0, c.standsAfter);
    runFor(0.2f);
    EXPECT_FALSE(down(b));
    breakChunks(b, c.standsAfter, c.standsAfter + 1);
    // Under rule 2 the record is marked at once, but the game's flag goes up only when the queued
    // collapse runs.
    if (c.rule == 2 && c.fallsAtNext) {
      EXPECT_FALSE(down(b)) << "the collapse is queued 0.05 s later";
      EXPECT_TRUE(record(b)->collapsedByRules);
    }
    runFor(0.1f);
    EXPECT_EQ(down(b), c.fallsAtNext);
    EXPECT_EQ(game->counters.collapses, c.fallsAtNext ? 1 : 0);
    if (c.rule == 2 && c.fallsAtNext)
      EXPECT_EQ(game->counters.collapsesByRules, 1);
    TearDown();
    SetUp();
  }
}

// Chunks start at 5000 and a 1000 hit leaves 4000. Toughness 2 gives 8000 and 10000, so the
// damaged chunk keeps its 80 % share. Switching off restores 4000 and 5000.
TEST_F(EngineCollapse, ToughnessTwoDoublesADamagedChunkAndSwitchingOffHalvesItAgain) {
  start();
  settings().set(SettingId::BlastEnabled, 0.0f);
  se::Object* b = tower({0, 0, 0}, 2, 1, 1);
  settle();
  ASSERT_TRUE(hit(b, 0, 1000.0f));
  frames(1);
  ASSERT_EQ(health(chunk(b, 0)), 4000.0f);
  settings().set(SettingId::ChunkToughness, 2.0f);
  frames(1);
  EXPECT_EQ(health(chunk(b, 0)), 8000.0f);
  EXPECT_EQ(health(chunk(b, 1)), 10000.0f);
  settings().set(SettingId::Enabled, 0.0f);
  frames(1);
  EXPECT_EQ(health(chunk(b, 0)), 4000.0f);
  EXPECT_EQ(health(chunk(b, 1)), 5000.0f);
  // With blasts off and a hit that broke nothing, every count in the session summary is zero. Only
  // the part before the budget figures is compared.
  EXPECT_EQ(countStartingWith("session: chunks broken 0 (shots 0, blast 0, structural 0, chain 0), buildings collapsed 0 "
                             "(mod rule 0, game 0), props tuned 0, budget used p50 "),
            1)
      << "switching off says what the mod did";
}

// An amount of 85 writes 100 - 85 = 15 into the first row's shot and damage reductions. The
// off-screen reduction keeps the game's 100 until OffscreenCollapseDebris is on. Switching off
// restores the game's 30, 30 and 100, and row 2 shows the game's 50.
TEST_F(EngineCollapse, TheDebrisTableLetsTheChosenShareFallAndGoesBack) {
  start();
  settings().set(SettingId::CollapseDebrisAmount, 85.0f);
  frames(1);
  sg::DataTables& t = world->tables();
  auto field = [&](const char* name) { return *t.field(sg::TableId::DestructionCommonParam, "1", name); };
  EXPECT_EQ(field("Reduction_FirstShot"), 15.0);
  EXPECT_EQ(field("Reduction_Damage"), 15.0);
  EXPECT_EQ(field("Reduction_NoRenderd"), 100.0) << "off-screen debris stays the game's";
  EXPECT_EQ(field("FallEndTime"), 10.0);
  EXPECT_EQ(game->describeDebrisTable(), "debris table: 85% of a collapsing building's chunks fall, debris stays 10 s");

  settings().set(SettingId::OffscreenCollapseDebris, 1.0f);
  frames(1);
  EXPECT_EQ(field("Reduction_NoRenderd"), 15.0);
  EXPECT_EQ(game->describeDebrisTable(),
            "debris table: 85% of a collapsing building's chunks fall, debris stays 10 s, also off screen");

  settings().set(SettingId::Enabled, 0.0f);
  frames(1);
  EXPECT_EQ(field("Reduction_FirstShot"), 30.0);
  EXPECT_EQ(field("Reduction_Damage"), 30.0);
  EXPECT_EQ(field("Reduction_NoRenderd"), 100.0);
  EXPECT_EQ(*t.field(sg::TableId::DestructionCommonParam, "2", "Reduction_FirstShot"), 50.0);
  EXPECT_EQ(game->describeDebrisTable(), "debris table: game values (2 rows)");
}

// Rule 2 at 30 % of 10 chunks brings each tower down at its third loss.
TEST_F(EngineCollapse, CollapsesWithinTwoSecondsShareOneNotice) {
  start();
  settings().set(SettingId::CollapseRule, 2.0f);
  settings().set(SettingId::RuinCollapsePercent, 30.0f);
  settings().set(SettingId::BlastEnabled, 0.0f);
  se::Object* first = tower({0, 0, 0}, 10, 1, 1);
  se::Object* second = tower({0, 2000, 0}, 10, 1, 1);
  se::Object* third = tower({0, 4000, 0}, 10, 1, 1);
  settle();
  {
    // Notices are read and cleared only under their lock. Clearing here means only the collapses
    // below are counted.
    std::lock_guard guard(modStatus().lock);
    modStatus().notices.clear();
  }
  auto notices = [] {
    std::lock_guard guard(modStatus().lock);
    return modStatus().notices.size();
  };
  breakChunks(first, 0, 3);
  breakChunks(second, 0, 3);
  runFor(0.2f);
  ASSERT_TRUE(down(first) && down(second));
  // Two collapses within two seconds share one notice. After two more seconds have passed, the
  // third collapse adds a notice of its own.
  EXPECT_EQ(notices(), 1u);
  runFor(2.0f);
  breakChunks(third, 0, 3);
  runFor(0.2f);
  ASSERT_TRUE(down(third));
  EXPECT_EQ(notices(), 2u);
  std::lock_guard guard(modStatus().lock);
  EXPECT_EQ(modStatus().notices.back().text, "A building collapses");
}

// Toughness 2 and rule 2 first give 10000 and a rate of 100. Once the defenceTarget flag is set,
// one frame puts back the game's 5000 and 21 and marks the building vanilla.
TEST_F(EngineCollapse, ABuildingThatBecomesADefenceTargetGetsItsValuesBack) {
  start();
  settings().set(SettingId::ChunkToughness, 2.0f);
  settings().set(SettingId::CollapseRule, 2.0f);
  se::Object* b = tower({0, 0, 0}, 2, 1, 1);
  settle();
  ASSERT_EQ(health(chunk(b, 0)), 10000.0f);
  ASSERT_EQ(buildingFloat(b, world->fields().destructionRate), 100.0f);
  world->setBool(b, world->fields().defenceTarget, true);
  frames(1);
  EXPECT_EQ(state(b), BuildingState::Vanilla);
  EXPECT_EQ(health(chunk(b, 0)), 5000.0f);
  EXPECT_EQ(buildingFloat(b, world->fields().destructionRate), 21.0f);
}

} // namespace
} // namespace rubble::test
