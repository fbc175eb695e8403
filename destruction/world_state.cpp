// How much of the engine may act, and the world as a whole: the online check (online the engine is
// cosmetic only), applying the settings to every building, prop and the debris table whenever they
// or the switches change, putting every game value back, starting a new world over, and publishing
// the engine's numbers for the mod page and the HUD.

#include "destruction/game.h"

#include "core/log.h"
#include "core/mod_status.h"
#include "destruction/game_calls.h"
#include "destruction/rules/collapse_rules.h"
#include "settings/settings.h"

#include <cstdio>

namespace rubble::game {

namespace {

constexpr float kOnlineCheckSeconds = 1.0f;
constexpr float kCentimetresPerMetre = 100.0f;
// Labels float this far above a building's top (cm).
constexpr float kLabelLift = 150.0f;
constexpr double kStatusPublishSeconds = 0.1;

constexpr const char* kOfflineText = "Offline: every setting applies.";
constexpr const char* kOnlineHostText =
    "Online host: cosmetic only - falling copies of the chunks the game breaks; the city's gameplay stays vanilla, so "
    "every player sees the same buildings.";
constexpr const char* kOnlineClientText =
    "Online client: cosmetic only - falling copies of the chunks the game breaks; the city's gameplay stays vanilla, "
    "so every player sees the same buildings.";

} // namespace

// Schedules the next check before querying, so a missing context or a failed standalone query also
// waits a second before the next try; in that case the known mode and status stay as they were.
// When the server query fails, the client text is chosen.
void Game::checkOnlineMode(host::Object* context, float now) {
  frame.nextOnlineCheck = now + kOnlineCheckSeconds;
  bool standalone = false;
  if (context == nullptr || !callIsStandalone(binding, context, standalone))
    return;
  bool server = false;
  const char* text = standalone                                              ? kOfflineText
                     : callIsServer(binding, context, server) && server ? kOnlineHostText
                                                                             : kOnlineClientText;
  // Logs only when the mode changes or is learned for the first time, not on every one-second
  // check.
  if (standalone != online.offline || !online.modeKnown)
    log(1, standalone ? "offline game: every setting applies"
                      : "online session: cosmetic only (falling copies of the chunks the game breaks) - gameplay "
                        "stays vanilla for every player");
  online.offline = standalone;
  online.modeKnown = true;
  ModStatus& status = modStatus();
  // The status is shared with the mod page and HUD, so it is written only under its lock.
  std::lock_guard guard(status.lock);
  status.modeText = text;
  status.offline = standalone;
}

// Does nothing unless forced or the settings revision, the engine switch or whether gameplay
// applies has changed since the last call. switchedOff is taken before appliedEngineOn is
// overwritten: a change from on to off is what triggers reportSession at the end.
void Game::applySettings(bool force) {
  const std::int64_t revision = settings().revision();
  const bool on = engineOn();
  const bool gameplay = gameplayApplies();
  if (!force && revision == frame.appliedRevision && on == frame.appliedEngineOn && gameplay == frame.appliedGameplay)
    return;
  const bool switchedOff = frame.appliedEngineOn && !on;
  frame.appliedRevision = revision;
  frame.appliedEngineOn = on;
  frame.appliedGameplay = gameplay;

  if (gameplay && debrisFeaturesAvailable()) {
    const Settings& s = settings();
    // The amount setting is a percentage, so 50 gives a factor of 0.5 to the debris table.
    applyDebrisTable(s.value(SettingId::CollapseDebrisAmount) / 100.0f, s.on(SettingId::OffscreenCollapseDebris),
                     s.value(SettingId::CollapseDebrisLifetime));
  } else {
    restoreDebrisTable();
  }
  // With the engine on, watched buildings get the engine's values; with it off, they get the
  // game's own values back.
  applyBuildingValuesToAll(on);
  for (auto& [key, p] : world.props)
    if (p.state == PropState::Tuned)
      applyPropTuning(p, gameplay);
  if (!on) {
    removeAllPhysicsChunks();
    queues.spawns.clear();
    queues.bursts.clear();
  }
  // Without gameplay, queued actions are dropped, and the chunks their structural breaks had
  // claimed are released through forgetQueuedBreaks.
  if (!gameplay) {
    queues.actions.clear();
    forgetQueuedBreaks();
  }
  // The text is built before the lock is taken, so the lock is held only for the assignment.
  const std::string text = describeDebrisTable();
  {
    ModStatus& status = modStatus();
    std::lock_guard guard(status.lock);
    status.debrisText = text;
  }
  if (switchedOff)
    reportSession();
}

// Only watched buildings whose actor still exists are touched; new, collapsed and vanilla ones
// keep what they have.
void Game::applyBuildingValuesToAll(bool apply) {
  for (auto& [key, b] : world.buildings) {
    if (b.state != BuildingState::Watched)
      continue;
    if (host::Object* actor = b.actor.get())
      applyBuildingValues(b, actor, apply, true);
  }
}

// The structural breaks that were queued will never run: their chunks still stand and must count
// as standing again, or whatever rests on them would be taken for unsupported and break off while
// they stay. The buildings are looked at afresh once gameplay applies again.
void Game::forgetQueuedBreaks() {
  structureJob.building = 0;
  for (auto& [key, b] : world.buildings) {
    // Buildings with no pending structural breaks are left untouched, including their
    // structureDirty flag.
    if (b.pendingStructuralBreaks == 0)
      continue;
    for (ChunkRecord& c : b.chunks)
      c.structuralQueued = false;
    b.pendingStructuralBreaks = 0;
    // The next watch visit sees structureDirty and runs checkStructure on the building again.
    b.structureDirty = true;
  }
}

// Puts back the debris table, building values and prop tuning, then empties every queue.
void Game::restoreWorld(bool removePhysicsChunks) {
  restoreDebrisTable();
  applyBuildingValuesToAll(false);
  for (auto& [key, p] : world.props)
    if (p.state == PropState::Tuned)
      applyPropTuning(p, false);
  if (removePhysicsChunks)
    removeAllPhysicsChunks();
  queues.actions.clear();
  forgetQueuedBreaks();
  queues.spawns.clear();
  queues.bursts.clear();
  // A revision of -1 and both switches false never match the current state, so the next
  // applySettings call reapplies everything even without force.
  frame.appliedRevision = -1;
  frame.appliedEngineOn = false;
  frame.appliedGameplay = false;
}

void Game::resetWorld() {
  frame.worldChanged.store(false);
  // restoreWorld resets the applied* fields as well, so the reset below is repeated only for
  // clarity of order.
  restoreWorld(false); // the old world's actors are on their way out: their chunks are forgotten
  forgetPhysicsChunks();
  world.clear();
  queues.actions.clear();
  queues.spawns.clear();
  queues.bursts.clear();
  hooks.tickClassCache.clear();
  frame.clockKnown = false;
  // Far in the past, so the online check falls due on the first tick of the new world.
  frame.nextOnlineCheck = -1.0e9f;
  frame.appliedRevision = -1;
  clearPendingObjects();
  // The finished world's counts since the last session report go into earlierWorlds; zeroing the
  // baseline and counters lets reportSession add earlierWorlds to the new world's counts without
  // counting anything twice.
  session.earlierWorlds.add(counters.since(session.baseline));
  session.baseline = Counters{};
  counters = Counters{};
  frame.budgetFactor = 1.0f;
  frame.budget.reset();
  // The new world's clock starts again near 0: notices timed by the old one would be held back.
  lastCollapseNotice = -1.0e9f;
  lastStructureNotice = -1.0e9f;
  lastChainNotice = -1.0e9f;
  structureJob.building = 0;
  log(2, "world reset");
}

void Game::publishStatus() {
  const double now = seconds();
  // Stats are rebuilt at most once every 0.1 s of seconds(); calls in between return at once.
  if (now - frame.statusPublishedAt < kStatusPublishSeconds)
    return;
  frame.statusPublishedAt = now;
  DestructionStats stats;
  for (const auto& [key, b] : world.buildings) {
    const bool watched = b.state == BuildingState::Watched;
    stats.watchedBuildings += watched ? 1 : 0;
    stats.nearBuildings += watched && b.near ? 1 : 0;
    stats.chunksWatched += watched ? static_cast<std::int32_t>(b.chunks.size()) : 0;
    // A building counts as damaged while watched or collapsed, once at least one of its chunks is
    // destroyed.
    stats.damagedBuildings += (watched || b.state == BuildingState::Collapsed) && b.destroyedChunks > 0 ? 1 : 0;
  }
  for (const auto& [key, p] : world.props)
    stats.propsTuned += p.state == PropState::Tuned ? 1 : 0;
  // Keeps the highest count of tuned props seen in the session, since the current count falls back
  // to zero when the world resets.
  session.propsTuned = std::max(session.propsTuned, stats.propsTuned);
  const Counters& c = counters;
  stats.brokenByShots = c.brokenByShots;
  stats.brokenByBlast = c.brokenByBlast;
  stats.brokenByStructure = c.brokenByStructure;
  stats.brokenByChain = c.brokenByChain;
  stats.collapses = c.collapses;
  stats.collapsesByRules = c.collapsesByRules;
  stats.collapsesByChain = c.collapsesByChain;
  stats.physicsChunksAlive = c.physicsChunksAlive;
  stats.physicsChunksMade = c.physicsChunksMade;
  stats.bursts = c.bursts;
  stats.skippedByBudget = c.skippedByBudget;
  stats.queuedActions =
      static_cast<std::int32_t>(queues.actions.pending() + queues.spawns.pending() + queues.bursts.pending());
  stats.workMs = frame.workMs;
  stats.workMsAverage = frame.workMsAverage;
  stats.budgetMs = frame.budgetMs;
  stats.frameMs = hooks.frameTimeMs;
  stats.budgetFactor = frame.budgetFactor;

  // Any line longer than the buffer is cut short by snprintf, which still ends it with a
  // terminator.
  char line[160];
  if (!settings().on(SettingId::Enabled))
    std::snprintf(line, sizeof line, "Off (master switch) - the game's own destruction runs.");
  else if (stats.watchedBuildings > 0)
    std::snprintf(line, sizeof line, "Active: %d buildings (%d near), %d chunks watched, %d props tuned%s.",
                  stats.watchedBuildings, stats.nearBuildings, stats.chunksWatched, stats.propsTuned,
                  gameplayApplies() ? "" : " - cosmetic only");
  else
    std::snprintf(line, sizeof line, "Waiting for a mission... (no buildings yet)");

  publishLabels();
  ModStatus& status = modStatus();
  std::lock_guard guard(status.lock);
  status.stats = stats;
  // The swap hands the fresh labels to the status under its lock; the older vector comes back and
  // is cleared on the next publishLabels.
  status.labels.swap(labels);
  status.statsPublishedAt = now;
  // The status line is written only once the engine is bound; before that the previous line stays
  // in place.
  if (lifecycle.engineBound)
    status.statusLine.assign(line);
}

// Labels over the damaged buildings near the camera, in the order they were found, at most
// kMaxIntegrityLabels.
void Game::publishLabels() {
  // Cleared even when the HUD option is off or the camera is unknown, so the swap publishes an
  // empty list.
  labels.clear();
  const Settings& s = settings();
  if (!s.on(SettingId::HudIntegrity) || !camera.known)
    return;
  const float range = s.value(SettingId::HudRange) * kCentimetresPerMetre;
  for (const ObjectKey key : world.buildingOrder) {
    if (labels.size() >= kMaxIntegrityLabels)
      break;
    const BuildingRecord* b = findBuilding(key);
    if (b == nullptr || (b->state != BuildingState::Watched && b->state != BuildingState::Collapsed) ||
        b->destroyedChunks <= 0 || !destruction::isValid(b->bounds))
      continue;
    const Vec3 centre = destruction::centre(b->bounds);
    const Vec3 offset{centre.x - camera.location.x, centre.y - camera.location.y, centre.z - camera.location.z};
    // Written as a negated <= so that a NaN length is skipped too.
    if (!(destruction::length(offset) <= range))
      continue;
    IntegrityLabel label;
    label.x = centre.x;
    label.y = centre.y;
    label.z = b->bounds.maxZ + kLabelLift;
    label.intact = destruction::intactPercent(b->destroyedChunks, static_cast<int>(b->chunks.size()), b->permanentChunks);
    label.collapsing = b->state == BuildingState::Collapsed ? 1 : 0;
    // A collapsed building has no collapse point left to show, so it gets -1.
    label.fallsBelow = label.collapsing != 0 ? -1.0f : collapsePointOf(*b);
    labels.push_back(label);
  }
}

void Game::reportSession() {
  // The session total is the earlier worlds plus the current world since the baseline, which is
  // the last report or the world reset.
  Counters total = session.earlierWorlds;
  total.add(counters.since(session.baseline));
  const std::uint64_t broken = total.brokenByShots + total.brokenByBlast + total.brokenByStructure + total.brokenByChain;
  char line[320];
  std::snprintf(line, sizeof line,
                "session: chunks broken %llu (shots %llu, blast %llu, structural %llu, chain %llu), buildings "
                "collapsed %d (mod rule %d, game %d), props tuned %d, budget used p50 %.2f ms / p99 %.2f ms",
                static_cast<unsigned long long>(broken), static_cast<unsigned long long>(total.brokenByShots),
                static_cast<unsigned long long>(total.brokenByBlast),
                static_cast<unsigned long long>(total.brokenByStructure),
                static_cast<unsigned long long>(total.brokenByChain), total.collapses, total.collapsesByRules,
                total.collapses - total.collapsesByRules, session.propsTuned,
                static_cast<double>(session.workPercentile(0.5)), static_cast<double>(session.workPercentile(0.99)));
  log(1, line);
  std::snprintf(line, sizeof line,
                "session: chain collapses %d, physics chunks made %llu, bursts %llu, effects skipped by the budget %llu",
                total.collapsesByChain, static_cast<unsigned long long>(total.physicsChunksMade),
                static_cast<unsigned long long>(total.bursts), static_cast<unsigned long long>(total.skippedByBudget));
  log(1, line);
  // Resetting the session and setting the baseline to the current counters makes the next report
  // count from here, while the HUD keeps showing this world's counters.
  session = SessionTotals{};
  session.baseline = counters; // the counters of this world stay for the HUD
}

} // namespace rubble::game
