/*
 * Tests that appliedDebrisRow writes a collapse's fall share and debris time into a saved
 * DebrisRow, and that describeDebrisTable turns the table state into the line shown to the player.
 */
#include "destruction/rules/debris_table.h"

#include <gtest/gtest.h>

#include <limits>

namespace rubble::destruction {
namespace {

TEST(DebrisTable, RowsRemoveTheShareThatDoesNotFall) {
  const DebrisRow saved{4, 30, 40, 50};
  struct Case {
    const char* name;
    float amount;
    bool offscreen;
    DebrisRow expected;
  };
  // Each reduction is the share that does not fall, rounded: 100 x (1 - 0.85) = 15, and 100 x (1 -
  // 0.125) = 87.5 becomes 88. The not-rendered value keeps its saved 30 unless the row applies off
  // screen too. NaN counts as everything falling.
  const Case cases[] = {
      {"85 % falls", 0.85f, false, {10, 30, 15, 15}},
      {"85 % falls, also off screen", 0.85f, true, {10, 15, 15, 15}},
      {"everything falls", 1, false, {10, 30, 0, 0}},
      {"above 100 % clamps", 3, true, {10, 0, 0, 0}},
      {"below 0 clamps", -1, true, {10, 100, 100, 100}},
      {"half rounds away from zero", 0.125f, false, {10, 30, 88, 88}},
      {"not a number leaves the debris", std::numeric_limits<float>::quiet_NaN(), true, {10, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The last argument replaces the saved fallEndTime of 4.
    const DebrisRow row = appliedDebrisRow(saved, c.amount, c.offscreen, 10);
    EXPECT_EQ(row.fallEndTime, c.expected.fallEndTime) << c.name;
    EXPECT_EQ(row.reductionNoRenderd, c.expected.reductionNoRenderd) << c.name;
    EXPECT_EQ(row.reductionFirstShot, c.expected.reductionFirstShot) << c.name;
    EXPECT_EQ(row.reductionDamage, c.expected.reductionDamage) << c.name;
  }
}

TEST(DebrisTable, DescribesWhatTheTableHolds) {
  struct Case {
    DebrisTableState state;
    bool available;
    int rows;
    const char* text;
  };
  // Without the table, or with no rows, the text is "not available"; when the mod's values are
  // off, it reports the game's row count.
  const Case cases[] = {
      {{true, 0.85f, 10, false}, true, 12, "debris table: 85% of a collapsing building's chunks fall, debris stays 10 s"},
      {{true, 1, 30, true}, true, 12, "debris table: 100% of a collapsing building's chunks fall, debris stays 30 s, also off screen"},
      {{false, 0, 0, false}, true, 12, "debris table: game values (12 rows)"},
      {{false, 0, 0, false}, false, 12, "debris table: not available"},
      {{true, 0.85f, 10, false}, true, 0, "debris table: not available"},
  };
  for (const Case& c : cases) EXPECT_EQ(describeDebrisTable(c.state, c.available, c.rows), c.text);
}

} // namespace
} // namespace rubble::destruction
