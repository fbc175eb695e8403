// The destruction frame: the engine's one entry point per game frame, on the game thread. Its
// fifteen steps run in a fixed order; each is a function of its own below, in that order.

#include "destruction/game.h"

#include "core/log.h"
#include "core/mod_status.h"
#include "destruction/game_calls.h"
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
// The online mode is looked at again once a second, and at once when the next look lies further
// ahead than this (the clock went back).
constexpr float kOnlineCheckHorizon = 5.0f;
// A camera with a narrower view than this is not a player's camera (a cut-scene placeholder).
constexpr float kMinCameraFov = 5.0f;
constexpr float kWorkAverageSmoothing = 0.05f;

void logTableFailure(const char* key, const char* table, const std::string& reason) {
  logOnce(key, std::string(table) + " table: " + reason + " (retrying)");
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

void Game::tick(host::Object* context) {
  beginFrame(context);                  // 1
  if (frame.worldChanged.load())        // 2
    resetWorld();
  readClock();                          // 3
  setAllowances();                      // 4
  readCamera();                         // 5
  checkOnlineModeWhenDue();             // 6
  lookUpTables();                       // 7
  applySettings(false);                 // 8
  setDeadline();                        // 9
  runEngineWork();                      // 10
  physicsChunkUpkeep(frame.now);        // 11: also while the engine is off, so that chunks expire
  autoSaveTick(frame.startedAt);        // 12
  recordStatistics();                   // 13
  publishStatus();                      // 14
  endFrame();                           // 15
}

void Game::beginFrame(host::Object* context) {
  frame.startedAt = seconds();
  frame.inTick.store(true);
  frame.tickContext = context;
}

void Game::readClock() {
  // GetTimeSeconds gates nothing: without it the frame keeps the last time it had.
  float t = 0.0f;
  if (callGetTimeSeconds(binding, frame.tickContext, t) && std::isfinite(t)) {
    if (frame.clockKnown && frame.now - t > kClockBackSeconds)
      frame.worldChanged.store(true);
    frame.now = t;
    frame.clockKnown = true;
  }
  ++frame.tickNumber;
}

void Game::setAllowances() {
  const Settings& s = settings();
  const float factor =
      frame.budget.update(hooks.frameTimeMs, s.value(SettingId::TargetFrameMs), s.on(SettingId::AdaptiveBudget));
  frame.budgetFactor = factor;
  frame.actionsLeft = destruction::frameAllowance(s.integer(SettingId::ActionsPerFrame), factor);
  frame.spawnsLeft = destruction::frameAllowance(s.integer(SettingId::ChunksPerFrame), factor);
  frame.burstsLeft = destruction::frameAllowance(s.integer(SettingId::BurstsPerFrame), factor);
}

void Game::readCamera() {
  CameraReading view;
  if (!callReadCamera(binding, frame.tickContext, view) || !finite(view.location) || !std::isfinite(view.fov) ||
      !(view.fov > kMinCameraFov))
    return;
  camera.location = view.location;
  camera.rotation = view.rotation;
  camera.fov = view.fov;
  camera.known = true;
  ModStatus& status = modStatus();
  std::lock_guard guard(status.lock);
  status.camera = {view.location.x, view.location.y, view.location.z, view.rotation.x, view.rotation.y,
                   view.fov,        true};
}

void Game::checkOnlineModeWhenDue() {
  if (frame.now >= frame.nextOnlineCheck || frame.nextOnlineCheck - frame.now > kOnlineCheckHorizon)
    checkOnlineMode(frame.tickContext, frame.now);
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
  // The rows just read are the game's own values only if none of ours is still in them.
  if (debris.applied)
    restoreDebrisTable();
  if (openCommonParamTable(tables.commonParam, reason))
    frame.appliedRevision = -1; // the debris settings are written afresh over the game's values just read
  else
    logTableFailure("cp", "DestructionCommonParam", reason);
}

void Game::setDeadline() {
  frame.budgetMs = settings().value(SettingId::WorkBudgetMs) * frame.budgetFactor;
  frame.deadline = frame.startedAt + static_cast<double>(frame.budgetMs) / 1000.0;
}

void Game::runEngineWork() {
  if (!engineOn())
    return;
  Discover(frame.now);
  watchPass(frame.now, frame.deadline);
  runActions(frame.now, frame.deadline);
}

void Game::recordStatistics() {
  frame.workMs = static_cast<float>((seconds() - frame.startedAt) * 1000.0);
  frame.workMsAverage += (frame.workMs - frame.workMsAverage) * kWorkAverageSmoothing;
  if (engineOn())
    session.noteWork(frame.workMs);
}

void Game::endFrame() {
  frame.tickContext = nullptr;
  frame.inTick.store(false);
}

} // namespace rubble::game
