// The destruction frame. So far it keeps the game clock, holds the game's destruction tables and
// drives the settings auto-save; the world model and the destruction work join it step by step.

#include "game/game.h"

#include "mod/log.h"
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
  inTick.store(true);
  tickContext = context;
  const double t0 = seconds();

  readClock();
  lookUpTables();
  autoSaveTick(t0);

  tickContext = nullptr;
  inTick.store(false);
}

void Game::readClock() {
  CallBlock block;
  const FunctionHandle& getTime = binding.fn(GameFunction::GetTimeSeconds);
  block.put(getTime.parameter(0), tickContext);
  if (getTime.call(tickContext, block)) {
    const float t = block.get<float>(getTime.returnOffset);
    if (std::isfinite(t)) {
      if (now - t > kClockBackSeconds)
        worldChanged.store(true);
      now = t;
    }
  }
  ++tickNumber;
}

void Game::lookUpTables() {
  const bool debrisVerified = binding.codeGroupVerified(CodeGroup::Debris);
  const bool commonHeld = tableValid(commonParamTable.ref) && !commonParamTable.rows.empty();
  if (tableValid(buildingParamTable) && tableValid(destructionParamTable) && commonHeld)
    return;
  if (now < nextTableRetry && nextTableRetry - now <= kTableRetryHorizon)
    return;
  nextTableRetry = now + kTableRetrySeconds;

  std::string reason;
  if (!tableValid(buildingParamTable) &&
      !openTable(buildingParamTable, kBuildingParamPath, binding.buildingParam, reason))
    logTableFailure("bp", "BuildingParam", reason);
  if (!tableValid(destructionParamTable) &&
      !openTable(destructionParamTable, kDestructionParamPath, binding.destructionParam, reason))
    logTableFailure("dp", "DestructionParam", reason);
  if (!debrisVerified || commonHeld)
    return;
  if (openCommonParamTable(commonParamTable, reason))
    appliedRevision = -1; // the debris settings are written afresh over the game's values just read
  else
    logTableFailure("cp", "DestructionCommonParam", reason);
}

void Game::restoreWorld() {
  // Nothing of the game is changed yet besides what the settings will change: the next frame
  // applies them afresh.
  appliedRevision = -1;
}

} // namespace rubble::game
