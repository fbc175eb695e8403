/*
 * Holds the process-wide engine object with its clock, the two switches every engine step checks,
 * re-verification of a building the game set up again, and the counter and work-time arithmetic
 * the session report uses.
 */
#include "destruction/game.h"

#include "mod/host/os.h"
#include "settings/settings.h"

#include <algorithm>
#include <cmath>

namespace rubble::game {

Game& Game::instance() {
  static Game game;
  return game;
}

// A test clock, when set, replaces the host's performance counter.
double Game::seconds() const { return clock != nullptr ? clock() : host::performanceSeconds(); }

bool Game::engineOn() const { return lifecycle.engineBound && settings().on(SettingId::Enabled); }

// Offline is the last online check's finding, and false before any check.
bool Game::gameplayApplies() const { return engineOn() && online.offline; }

void Game::onBuildingSetup(host::Object* building) {
  BuildingRecord* b = findBuilding(objectKey(building));
  if (b == nullptr)
    return;
  // The game has just set the building's health itself: only the factors go back, not the values.
  applyBuildingValues(*b, building, false, false);
  // Queued actions are dropped and the failure count cleared, so the building is verified from
  // scratch with its full retries.
  dropActions(b->key);
  b->state = BuildingState::New;
  b->failures = 0;
  b->retryAt = 0.0f;
}

void Counters::add(const Counters& o) {
  brokenByShots += o.brokenByShots;
  brokenByBlast += o.brokenByBlast;
  brokenByStructure += o.brokenByStructure;
  brokenByChain += o.brokenByChain;
  collapses += o.collapses;
  collapsesByRules += o.collapsesByRules;
  collapsesByChain += o.collapsesByChain;
  physicsChunksMade += o.physicsChunksMade;
  bursts += o.bursts;
  skippedByBudget += o.skippedByBudget;
}

// physicsChunksAlive stays zero here, as add skips it too.
Counters Counters::since(const Counters& s) const {
  Counters d;
  d.brokenByShots = brokenByShots - s.brokenByShots;
  d.brokenByBlast = brokenByBlast - s.brokenByBlast;
  d.brokenByStructure = brokenByStructure - s.brokenByStructure;
  d.brokenByChain = brokenByChain - s.brokenByChain;
  d.collapses = collapses - s.collapses;
  d.collapsesByRules = collapsesByRules - s.collapsesByRules;
  d.collapsesByChain = collapsesByChain - s.collapsesByChain;
  d.physicsChunksMade = physicsChunksMade - s.physicsChunksMade;
  d.bursts = bursts - s.bursts;
  d.skippedByBudget = skippedByBudget - s.skippedByBudget;
  return d;
}

void SessionTotals::noteWork(float ms) {
  // 0.123 ms lands in bin 12; 70 ms gives 7000 and is capped at bin 5000; NaN, infinite or
  // non-positive times count in bin 0.
  const float bin = std::isfinite(ms) && ms > 0.0f ? ms / kWorkBinMs : 0.0f;
  workFrames[std::min(static_cast<std::size_t>(bin), kWorkBins - 1)] += 1;
  frames += 1;
}

float SessionTotals::workPercentile(double share) const {
  if (frames == 0)
    return 0.0f;
  // Example: 200 frames at share 0.95 want 190; the first bin reaching that count, say bin 12,
  // gives its upper edge 0.13 ms.
  const auto wanted = static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(frames)));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < kWorkBins; ++i) {
    seen += workFrames[i];
    if (seen >= std::max<std::uint64_t>(wanted, 1))
      return static_cast<float>(i + 1) * kWorkBinMs;
  }
  // Reached only when share exceeds 1.
  return static_cast<float>(kWorkBins) * kWorkBinMs;
}

} // namespace rubble::game
