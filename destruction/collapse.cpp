// Collapse rules and the building values behind them: the engine writes its collapse threshold,
// minimum hit strength, break-off delay, chunk hit points, debris lifetime and per-chunk thinning
// into the game's own fields while gameplay applies, puts every one of them back when it stops,
// and brings buildings down itself under its collapse rules through the game's DestroyAllWithEffect.

#include "destruction/game.h"

#include "core/mod_status.h"
#include "destruction/game_calls.h"
#include "destruction/object_memory.h"
#include "destruction/rules/collapse_rules.h"
#include "settings/settings.h"

namespace rubble::game {

namespace {

// A collapse is queued this long after the loss that made it due.
constexpr double kCollapseDelay = 0.05;
// Collapses closer together than this share one notice.
constexpr float kCollapseNoticeSeconds = 2.0f;

} // namespace

// Engine collapses need both the verified collapse code and a bound DestroyAllWithEffect.
bool Game::collapseFeaturesAvailable() const {
  return binding.codeGroupVerified(CodeGroup::Collapse) && binding.fn(GameFunction::DestroyAllWithEffect).bound;
}

// Debris values are written only while the common-param table is held and has rows.
bool Game::debrisFeaturesAvailable() const {
  return binding.codeGroupVerified(CodeGroup::Debris) && tableValid(tables.commonParam.ref) &&
         !tables.commonParam.rows.empty();
}

namespace {

// ruleInEffect picks the rule from the CollapseRule setting together with these two flags.
destruction::CollapseParams collapseParams(bool ruinsAvailable, bool gameplay) {
  const Settings& s = settings();
  destruction::CollapseParams p;
  p.rule = destruction::ruleInEffect(s.integer(SettingId::CollapseRule), ruinsAvailable, gameplay);
  p.thresholdScale = s.value(SettingId::CollapseThresholdScale);
  p.ruinCollapsePercent = s.value(SettingId::RuinCollapsePercent);
  return p;
}

} // namespace

// When apply is false or gameplay does not apply, toughness falls back to 1 and the game's saved
// values are written back. Chunks already at the target toughness are skipped, so repeated calls
// change nothing.
void Game::applyBuildingValues(BuildingRecord& b, host::Object* actor, bool apply, bool rescaleHealth) {
  const Settings& s = settings();
  const bool active = apply && gameplayApplies();
  const float t = active ? s.value(SettingId::ChunkToughness) : 1.0f;
  const std::int32_t healthAt = binding.chunk.health;
  for (ChunkRecord& c : b.chunks) {
    if (c.permanent || c.toughnessApplied == t)
      continue;
    host::Object* component = c.component.get();
    if (component == nullptr)
      continue;
    // Destroyed chunks keep their health but still take the new toughness, so a later rescale
    // starts from the right value.
    if (rescaleHealth && !c.destroyed) {
      const float health = c.health.rescale(readAt<float>(component, healthAt), c.toughnessApplied, t);
      writeAt(component, healthAt, health);
      c.lastHealth = health;
    }
    c.toughnessApplied = t;
  }

  const auto& f = binding.building;
  // The minimum hit lives in the building's own copy of its BuildingParam row, at the row's field
  // offset within that copy.
  const std::int32_t minHitAt = places::kBuildingParamCopy + binding.buildingRow.invincibleDamageThreshold;
  if (active) {
    const destruction::CollapseParams rule = collapseParams(collapseFeaturesAvailable(), true);
    // Each value is computed from the game's saved value, never from the one now in the actor, so
    // reapplying does not compound. For example, gameMinHit 10 with MinHitScale 2 writes 20 every
    // time.
    writeAt(actor, f.destructionRate, destruction::effectiveCollapseThreshold(rule, b.gameCollapseRate));
    writeAt(actor, minHitAt, b.gameMinHit * s.value(SettingId::MinHitScale));
    writeAt(actor, f.partDestructionDelay, b.gameDetachDelay * s.value(SettingId::DetachDelayScale));
    b.rateOverridden = b.minHitOverridden = b.delayOverridden = true;
  } else {
    // Only fields that hold engine values are restored, each from the game's value saved before
    // the override.
    if (b.rateOverridden)
      writeAt(actor, f.destructionRate, b.gameCollapseRate);
    if (b.minHitOverridden)
      writeAt(actor, minHitAt, b.gameMinHit);
    if (b.delayOverridden)
      writeAt(actor, f.partDestructionDelay, b.gameDetachDelay);
    b.rateOverridden = b.minHitOverridden = b.delayOverridden = false;
  }
  if (debrisFeaturesAvailable())
    applyDebrisValues(b, actor, active);
}

// The building's debris lifetime and its chunks' thinning.
void Game::applyDebrisValues(BuildingRecord& b, host::Object* actor, bool active) {
  // When inactive, keepAll stays false, so every chunk's saved thinning is written back.
  bool keepAll = false;
  if (active) {
    writeAt(actor, places::kBuildingDebrisLifetime, settings().value(SettingId::CollapseDebrisLifetime));
    b.debrisOverridden = true;
    keepAll = settings().on(SettingId::KeepAllCollapseChunks);
  } else if (b.debrisOverridden) {
    // The game sets every building's lifetime from row 1 when it sets the building up.
    writeAt(actor, places::kBuildingDebrisLifetime, tables.commonParam.gameFallEndTime);
    b.debrisOverridden = false;
  }
  const auto& f = binding.chunk;
  for (ChunkRecord& c : b.chunks) {
    if (c.thinningOverridden == keepAll)
      continue;
    host::Object* component = c.component.get();
    if (component == nullptr)
      continue;
    // Keeping all chunks writes reduction level 0 and clears force-remove; otherwise the chunk's
    // saved game values go back.
    writeAt(component, f.reductionLv, keepAll ? std::int32_t{0} : c.gameReductionLv);
    bytesOf(component)[f.isForceRemove.offset] = keepAll ? std::uint8_t{0} : c.gameForceRemove;
    c.thinningOverridden = keepAll;
  }
}

// Unlike checkCollapseRule, this follows the current gameplay state and the actual collapse
// availability.
float Game::collapsePointOf(const BuildingRecord& b) const {
  return destruction::collapsePoint(collapseParams(collapseFeaturesAvailable(), gameplayApplies()), b.gameCollapseRate);
}

void Game::checkCollapseRule(BuildingRecord& b, float now) {
  // collapsedByRules is set before queueing, so a building gets at most one queued collapse from
  // this rule.
  if (!gameplayApplies() || !collapseFeaturesAvailable() || b.collapsedByRules || b.state != BuildingState::Watched)
    return;
  const destruction::CollapseParams rule = collapseParams(true, true);
  const float lost =
      destruction::lostPercent(b.destroyedChunks, static_cast<int>(b.chunks.size()), b.permanentChunks);
  if (!destruction::collapseDue(rule, lost, b.gameCollapseRate))
    return;
  b.collapsedByRules = true;
  Action a;
  // The collapse runs 0.05 s after the loss. Chunk -1 marks an action for the whole building.
  a.due = static_cast<double>(now) + kCollapseDelay;
  a.distance = b.cameraDistance;
  a.kind = ActionKind::Collapse;
  a.building = b.key;
  a.chunk = -1;
  queueAction(a);
}

void Game::collapseBuilding(BuildingRecord& b, float now) {
  host::Object* actor = b.actor.get();
  // The call is skipped if the game already reports the building destroyed.
  if (actor == nullptr || readBool(actor, binding.building.isDestruction) ||
      !binding.fn(GameFunction::DestroyAllWithEffect).bound)
    return;
  if (!callDestroyAllWithEffect(binding, actor))
    return;
  b.collapsedByRules = true;
  // Collapses less than 2 s apart share one notice.
  if (now - lastCollapseNotice > kCollapseNoticeSeconds) {
    postNotice(b.chainDepth > 0 ? "Chain reaction: a building collapses" : "A building collapses");
    lastCollapseNotice = now;
  }
  // onBuildingCollapsed runs only if the game's destroyed flag is set after the call.
  if (readBool(actor, binding.building.isDestruction))
    onBuildingCollapsed(b, now);
}

void Game::onBuildingCollapsed(BuildingRecord& b, float now) {
  // The state check makes repeated calls count a collapse only once.
  if (b.state == BuildingState::Collapsed)
    return;
  b.state = BuildingState::Collapsed;
  counters.collapses += 1;
  counters.collapsesByRules += b.collapsedByRules ? 1 : 0;
  counters.collapsesByChain += b.chainDepth > 0 ? 1 : 0;
  // Any queued actions still aimed at this building are dropped.
  dropActions(b.key);
  // chainStarted ensures only one wave per building; buildings found already down at discovery
  // have it set.
  if (b.chainStarted)
    return;
  b.chainStarted = true;
  startChainReaction(b, now);
}

} // namespace rubble::game
