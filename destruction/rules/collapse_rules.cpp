#include "destruction/rules/collapse_rules.h"

#include <algorithm>

namespace rubble::destruction {

CollapseRule ruleInEffect(int rule, bool ruinsAvailable, bool gameplayApplies) {
  if (!gameplayApplies) return CollapseRule::Vanilla;
  switch (rule) {
  case 1: return CollapseRule::Scaled;
  case 2: return ruinsAvailable ? CollapseRule::Ruins : CollapseRule::Scaled;
  default: return CollapseRule::Vanilla;
  }
}

float effectiveCollapseThreshold(const CollapseParams& params, float gameCollapseRate) {
  switch (params.rule) {
  case CollapseRule::Vanilla: return gameCollapseRate;
  case CollapseRule::Scaled: return std::min(gameCollapseRate * params.thresholdScale, 100.0f);
  case CollapseRule::Ruins: return 100.0f;
  }
  return gameCollapseRate;
}

float lostPercent(int destroyedChunks, int chunkCount, int permanentChunks) {
  const int destructible = chunkCount - permanentChunks;
  if (destructible <= 0) return 0.0f;
  return static_cast<float>(destroyedChunks) * 100.0f / static_cast<float>(destructible);
}

namespace {

// The lost percent the building comes down at: a ruin at its own share, any other past the
// threshold the game is given.
float collapseShare(const CollapseParams& params, float gameCollapseRate) {
  return params.rule == CollapseRule::Ruins ? params.ruinCollapsePercent
                                            : effectiveCollapseThreshold(params, gameCollapseRate);
}

} // namespace

bool collapseDue(const CollapseParams& params, float lost, float gameCollapseRate) {
  const float share = collapseShare(params, gameCollapseRate);
  // A ruin falls once its share is reached; at 100 it is meant to stand as a ruin for good.
  if (params.rule == CollapseRule::Ruins) return share <= lost && share < 100.0f;
  return lost > share;
}

float collapsePoint(const CollapseParams& params, float gameCollapseRate) {
  const float share = collapseShare(params, gameCollapseRate);
  if (!(share < 100.0f)) return -1.0f;
  return 100.0f - share;
}

} // namespace rubble::destruction
