/*
 * Turns the requested debris share into the percents written to the game's debris table and
 * formats the status line.
 */
#include "destruction/rules/debris_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rubble::destruction {

// E.g. 1.7 gives 1 and -0.2 gives 0.
float debrisAmount(float requested) { return std::isnan(requested) ? 1.0f : std::clamp(requested, 0.0f, 1.0f); }

std::int32_t debrisRemovedPercent(float amount) {
  // Rounds rather than truncates: 0.6 gives 1 - 0.6 = 0.39999998 in float, x 100 just under 40,
  // which lround makes 40.
  return static_cast<std::int32_t>(std::lround((1.0f - debrisAmount(amount)) * 100.0f));
}

DebrisRow appliedDebrisRow(const DebrisRow& saved, float amount, bool offscreen, float lifetime) {
  const std::int32_t removed = debrisRemovedPercent(amount);
  // Fields in order: lifetime, then the never-rendered, first-shot and damage percents.
  return {lifetime, offscreen ? removed : saved.reductionNoRenderd, removed, removed};
}

std::string describeDebrisTable(const DebrisTableState& state, bool available, int savedRows) {
  char text[160];
  if (!available || savedRows <= 0) return "debris table: not available";
  if (!state.applied) {
    std::snprintf(text, sizeof text, "debris table: game values (%d rows)", savedRows);
    return text;
  }
  std::snprintf(text, sizeof text, "debris table: %.0f%% of a collapsing building's chunks fall, debris stays %.0f s%s",
                static_cast<double>(state.amount) * 100.0, static_cast<double>(state.lifetime),
                state.offscreen ? ", also off screen" : "");
  return text;
}

} // namespace rubble::destruction
