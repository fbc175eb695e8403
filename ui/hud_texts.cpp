/*
 * Formats the HUD panel's six lines and a label's text with snprintf into caller buffers of
 * kHudTextCapacity bytes, so output is cut rather than running past them. It also picks each
 * label's colour.
 */
#include "ui/hud_texts.h"

#include <cstdio>

namespace rubble::ui {

void formatStatsLines(const DestructionStats& s, StatsLines& out) {
  using ull = unsigned long long;
  std::snprintf(out.text[0], kHudTextCapacity, "VOXEL DESTRUCTION");
  std::snprintf(out.text[1], kHudTextCapacity, "broken: shots %llu  blast %llu  structure %llu  chain %llu",
                static_cast<ull>(s.brokenByShots), static_cast<ull>(s.brokenByBlast),
                static_cast<ull>(s.brokenByStructure), static_cast<ull>(s.brokenByChain));
  std::snprintf(out.text[2], kHudTextCapacity, "collapses %d  (mod %d, chain %d)", s.collapses, s.collapsesByRules,
                s.collapsesByChain);
  std::snprintf(out.text[3], kHudTextCapacity, "physics chunks %d  bursts %llu", s.physicsChunksAlive,
                static_cast<ull>(s.bursts));
  std::snprintf(out.text[4], kHudTextCapacity, "buildings %d (%d near)  props %d", s.watchedBuildings,
                s.nearBuildings, s.propsTuned);
  std::snprintf(out.text[5], kHudTextCapacity, "work %.2f / %.2f ms  queue %d", static_cast<double>(s.workMsAverage),
                static_cast<double>(s.budgetMs), s.queuedActions);
}

std::uint32_t formatLabel(const IntegrityLabel& label, char* text) {
  // Collapsing wins over any percentage.
  if (label.collapsing != 0) {
    std::snprintf(text, kHudTextCapacity, "COLLAPSING");
    return kCollapsingColour;
  }
  const double intact = label.intact;
  // A negative or NaN fallsBelow means there is no collapse point: only the intact share is shown,
  // in green.
  if (!(label.fallsBelow >= 0)) {
    std::snprintf(text, kHudTextCapacity, "%.0f%% intact", intact);
    return kLabelGreen;
  }
  const double fallsBelow = label.fallsBelow;
  std::snprintf(text, kHudTextCapacity, "%.0f%% intact  (falls below %.0f%%)", intact, fallsBelow);
  const double margin = intact - fallsBelow;
  // Intact 70 over 50 leaves 20, which is green. 60 over 50 leaves 10, which is amber. A margin of
  // exactly 15 is amber, and 5 or less is red.
  return margin > 15 ? kLabelGreen : margin > 5 ? kLabelAmber : kLabelRed;
}

} // namespace rubble::ui
