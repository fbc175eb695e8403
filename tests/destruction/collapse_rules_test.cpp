/*
 * Tests of the collapse rules: ruleInEffect turns a setting number and two flags into a
 * CollapseRule, effectiveCollapseThreshold gives the rate written into the game, collapseDue
 * decides from lostPercent whether a building falls, and collapsePoint gives the intact percentage
 * a label shows. The last test checks that the label and collapseDue agree chunk by chunk.
 */
#include "destruction/rules/collapse_rules.h"

#include <gtest/gtest.h>

namespace rubble::destruction {
namespace {

TEST(CollapseRules, RuleInEffect) {
  struct Case {
    int rule;
    bool ruinsAvailable;
    bool gameplay;
    CollapseRule expected;
  };
  // Rule 2 falls back to Scaled without ruins, no gameplay means Vanilla, and an unknown number
  // means Vanilla too.
  const Case cases[] = {
      {0, true, true, CollapseRule::Vanilla},  {1, true, true, CollapseRule::Scaled},
      {2, true, true, CollapseRule::Ruins},    {2, false, true, CollapseRule::Scaled},
      {1, true, false, CollapseRule::Vanilla}, {2, true, false, CollapseRule::Vanilla},
      {7, true, true, CollapseRule::Vanilla},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ruleInEffect(c.rule, c.ruinsAvailable, c.gameplay), c.expected)
        << c.rule << " " << c.ruinsAvailable << " " << c.gameplay;
}

TEST(CollapseRules, EffectiveThresholdWrittenIntoTheGame) {
  struct Case {
    CollapseRule rule;
    float gameRate;
    float expected;
  };
  // Parameters are rule, scale 1.5 and ruins percent 75: Scaled gives 21 x 1.5 = 31.5, and 80 x
  // 1.5 = 120 is cut to 100. Ruins writes 100 whatever the game rate.
  const Case cases[] = {
      {CollapseRule::Vanilla, 21, 21},
      {CollapseRule::Scaled, 21, 31.5f},
      {CollapseRule::Scaled, 80, 100},
      {CollapseRule::Ruins, 21, 100},
  };
  for (const Case& c : cases)
    EXPECT_FLOAT_EQ(effectiveCollapseThreshold({c.rule, 1.5f, 75}, c.gameRate), c.expected) << static_cast<int>(c.rule);
}

TEST(CollapseRules, CollapseIsDueOnceTheLossPassesTheRule) {
  struct Case {
    const char* name;
    CollapseParams params;
    float gameRate;
    int chunks;
    int permanent;
    int lastStanding; // destroyed count that does not collapse yet (-1: never collapses)
  };
  // Vanilla and Scaled fall only once the loss passes the rate: 5 of 50 is exactly 10 % and
  // stands, 6 falls. Ruins falls at 75 % itself, so 74 stands. A rate that ends at 100 % never
  // falls.
  const Case cases[] = {
      {"vanilla 10 % of 50", {CollapseRule::Vanilla, 1.5f, 75}, 10, 50, 0, 5},
      {"vanilla, permanent chunks do not count", {CollapseRule::Vanilla, 1.5f, 75}, 10, 60, 10, 5},
      {"scaled 10 % x 1.5 of 100", {CollapseRule::Scaled, 1.5f, 75}, 10, 100, 0, 15},
      {"scaled up to 100 % never collapses", {CollapseRule::Scaled, 1.5f, 75}, 80, 100, 0, -1},
      {"ruins at 75 % of 100", {CollapseRule::Ruins, 1.5f, 75}, 10, 100, 0, 74},
      {"ruins at 100 % stand for good", {CollapseRule::Ruins, 1.5f, 100}, 10, 100, 0, -1},
  };
  for (const Case& c : cases) {
    const int destructible = c.chunks - c.permanent;
    for (int destroyed = 0; destroyed <= destructible; ++destroyed) {
      const bool due = collapseDue(c.params, lostPercent(destroyed, c.chunks, c.permanent), c.gameRate);
      const bool expected = c.lastStanding >= 0 && destroyed > c.lastStanding;
      ASSERT_EQ(due, expected) << c.name << " with " << destroyed << " destroyed";
    }
  }
  // With every chunk permanent, the loss is 0 % instead of a division by zero.
  EXPECT_EQ(lostPercent(3, 5, 5), 0.0f) << "nothing destructible";
  EXPECT_EQ(intactPercent(3, 5, 5), 100.0f);
}

TEST(CollapseRules, LabelCollapsePointAgreesWithTheCollapseTest) {
  struct Case {
    const char* name;
    CollapseParams params;
    float gameRate;
    float point;
  };
  const Case cases[] = {
      {"vanilla", {CollapseRule::Vanilla, 1.5f, 75}, 10, 90},
      {"scaled", {CollapseRule::Scaled, 1.5f, 75}, 10, 85},
      {"scaled to 100 %", {CollapseRule::Scaled, 1.5f, 75}, 80, -1},
      {"ruins", {CollapseRule::Ruins, 1.5f, 75}, 10, 25},
      {"ruins at 100 %", {CollapseRule::Ruins, 1.5f, 100}, 10, -1},
      {"a game rate of 100 %", {CollapseRule::Vanilla, 1.5f, 75}, 100, -1},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(collapsePoint(c.params, c.gameRate), c.point) << c.name;
    // Walking a building of 200 chunks down: it comes down exactly where its label says.
    for (int destroyed = 0; destroyed <= 200; ++destroyed) {
      const bool due = collapseDue(c.params, lostPercent(destroyed, 200, 0), c.gameRate);
      const float intact = intactPercent(destroyed, 200, 0);
      // Vanilla at rate 10 has point 90: 20 of 200 destroyed leaves exactly 90 % intact and it
      // stands, 21 leaves 89.5 % and it falls. Ruins falls already at its point, hence <= there.
      const bool labelSaysDown = c.point >= 0 && (c.params.rule == CollapseRule::Ruins ? intact <= c.point : intact < c.point);
      ASSERT_EQ(due, labelSaysDown) << c.name << " at " << destroyed;
    }
  }
}

} // namespace
} // namespace rubble::destruction
