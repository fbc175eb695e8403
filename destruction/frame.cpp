// The destruction frame. So far it keeps the game clock, holds the game's destruction tables and
// drives the settings auto-save; the world model and the destruction work join it step by step.

#include "destruction/game.h"

#include "core/log.h"
#include "settings/ini_file.h"
#include "settings/settings.h"

#include <cmath>
#include <string>

namespace rubble::game {

namespace {

// The world's clock going back by more than this means a new world (a level load or a reset).
constexpr float kClockBackSeconds = 1.0f;
// Tables that are not there yet (still loading) are asked for again this often...
constexpr float kTableRetrySeconds = 5.0f;
// ...unless the retry time lies further ahead than that: the clock went back.
constexpr float kTableRetryHorizon = 10.0f;

void logTableFailure(const char* key, const char* table, const std::string& reason) {
  logOnce(key, std::string(table) + " table: " + reason + " (retrying)");
}

} // namespace

void Game::tick(host::Object* context) {
  frame.inTick.store(true);
  frame.tickContext = context;
  const double t0 = seconds();

  readClock();
  lookUpTables();
  autoSaveTick(t0);

  frame.tickContext = nullptr;
  frame.inTick.store(false);
}

void Game::readClock() {
  // GetTimeSeconds gates nothing: without it the frame keeps the last time it had.
  GameCall getTime(binding.fn(GameFunction::GetTimeSeconds));
  float t = 0;
  if (getTime.arg(0, frame.tickContext).run(frame.tickContext) && getTime.result(t) && std::isfinite(t)) {
    if (frame.now - t > kClockBackSeconds)
      frame.worldChanged.store(true);
    frame.now = t;
  }
  ++frame.tickNumber;
}

void Game::lookUpTables() {
  const bool debrisVerified = binding.codeGroupVerified(CodeGroup::Debris);
  const bool commonHeld = tableValid(tables.commonParam.ref) && !tables.commonParam.rows.empty();
  if (tableValid(tables.buildingParam) && tableValid(tables.destructionParam) && commonHeld)
    return;
  if (frame.now < tables.nextRetry && tables.nextRetry - frame.now <= kTableRetryHorizon)
    return;
  tables.nextRetry = frame.now + kTableRetrySeconds;

  std::string reason;
  if (!tableValid(tables.buildingParam) &&
      !openTable(tables.buildingParam, kBuildingParamPath, binding.buildingParam, reason))
    logTableFailure("bp", "BuildingParam", reason);
  if (!tableValid(tables.destructionParam) &&
      !openTable(tables.destructionParam, kDestructionParamPath, binding.destructionParam, reason))
    logTableFailure("dp", "DestructionParam", reason);
  if (!debrisVerified || commonHeld)
    return;
  if (openCommonParamTable(tables.commonParam, reason))
    frame.appliedRevision = -1; // the debris settings are written afresh over the game's values just read
  else
    logTableFailure("cp", "DestructionCommonParam", reason);
}

void Game::restoreWorld() {
  // Nothing of the game is changed yet besides what the settings will change: the next frame
  // applies them afresh.
  frame.appliedRevision = -1;
}

} // namespace rubble::game
