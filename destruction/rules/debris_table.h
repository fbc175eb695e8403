#pragma once
// The values the engine writes into the game's collapse-debris table, and the debris status text.

#include <cstdint>
#include <string>

namespace rubble::destruction {

// One row of the table: how long debris stays and what percent of a collapsing building's chunks
// the game deletes instead of letting them fall (never rendered, on the first shot, from damage).
struct DebrisRow {
  float fallEndTime = 0.0f;
  std::int32_t reductionNoRenderd = 0;
  std::int32_t reductionFirstShot = 0;
  std::int32_t reductionDamage = 0;
};

// The share of a collapsing building's chunks that falls, from CollapseDebrisAmount / 100: clamped
// to 0..1, and 1 (the game's debris untouched) for a value that is not a number.
float debrisAmount(float requested);

// Percent the game removes so that `amount` falls: round((1 - debrisAmount(amount)) x 100).
std::int32_t debrisRemovedPercent(float amount);

// The row to write over the saved game row: lifetime and the removed share everywhere, except that
// chunks of collapses off screen keep the game's thinning unless `offscreen` is on.
DebrisRow appliedDebrisRow(const DebrisRow& saved, float amount, bool offscreen, float lifetime);

struct DebrisTableState {
  bool applied = false;
  float amount = 0.0f;   // debrisAmount() of the request
  float lifetime = 0.0f; // seconds
  bool offscreen = false;
};

// The debris line of the mod page. `available`: the table is held, sane and its rows were saved.
std::string describeDebrisTable(const DebrisTableState& state, bool available, int savedRows);

} // namespace rubble::destruction
