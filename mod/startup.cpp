#include "destruction/game.h"

#include "mod/host/os.h"
#include "core/log.h"
#include "core/mod_status.h"
#include "core/published_classes.h"
#include "settings/ini_file.h"

#include <exception>
#include <string>

namespace rubble::game {

namespace {

// How long shut-down waits for the game thread to put the world back, and then for callbacks
// still inside the frame section to leave it. A paused or stuck game thread must not hold the
// loader's unload for longer.
constexpr double kServeWaitSeconds = 1.5;
constexpr double kLeaveWaitSeconds = 2.0;
constexpr unsigned kServePollMs = 5;
constexpr unsigned kLeavePollMs = 1;

// The engine calls these from inside its ProcessEvent and construction: whatever goes wrong in our
// handlers (an allocation, a host call that throws) must stay on this side. The frame has its own
// guard that logs; out here there is nothing better to do than carry on.
void processEventHook(void* user, host::Object* context, host::Function* function, void* params) noexcept {
  try {
    static_cast<Game*>(user)->onProcessEvent(context, function, params);
  } catch (...) {
  }
}

void initGameStateHook(void* user, host::Object* gameMode) noexcept {
  try {
    static_cast<Game*>(user)->onInitGameState(gameMode);
  } catch (...) {
  }
}

host::Object* constructHook(void* user, const host::ConstructParams&, host::Object* object) noexcept {
  try {
    return static_cast<Game*>(user)->onObjectConstructed(object);
  } catch (...) {
    return object; // construction must get its object back whatever happened here
  }
}

void publishBoundClasses(const Binding& b) { publishClasses(b.voxelBuilding, b.destructionBase); }

} // namespace

void Game::Init(std::u16string_view folder) {
  ModStatus& status = modStatus();
  if (lifecycle.initDone) {
    lifecycle.shutdownRequested.store(false);
    frame.worldChanged.store(true);
    frame.appliedRevision = -1;
    if (lifecycle.engineBound)
      publishBoundClasses(binding);
    lifecycle.ready.store(true);
    log(1, "restarted");
    return;
  }
  lifecycle.initDone = true;
  lifecycle.modFolder = std::filesystem::path(host::utf16ToUtf8(folder));
  {
    std::lock_guard guard(status.lock);
    status.modFolder = lifecycle.modFolder;
    status.settingsPath = settingsFilePath(lifecycle.modFolder);
  }
  host::pinModule(reinterpret_cast<const void*>(&processEventHook));
  loadSettingsAtStartup(lifecycle.modFolder);

  hooks.receiveTickName = host::findOrAddName("ReceiveTick");
  hooks.partColorName = host::findOrAddName("PartColor");
  hooks.propAfterDestructionName = host::findOrAddName("PropAfterDestruction");

  try {
    lifecycle.engineBound = binder != nullptr ? binder(binding) : bind(binding);
  } catch (const std::exception& e) {
    lifecycle.engineBound = false;
    log(0, std::string("UE4SS could not read a property the mod needs: ") + e.what());
  }
  if (lifecycle.engineBound)
    publishBoundClasses(binding);
  lifecycle.ready.store(true);
  registerHooks();
  status.engineReady.store(lifecycle.engineBound);

  if (lifecycle.engineBound) {
    log(1, "ready - press the menu hotkey in game (default F6)");
    return;
  }
  log(0, "the game's destruction classes could not be verified - the voxel destruction overhaul stays off (see the "
         "errors above)");
  std::lock_guard guard(status.lock);
  status.statusLine = "The game's destruction classes could not be verified (see UE4SS.log) - the overhaul is off "
                      "and the game's own destruction runs.";
}

void Game::registerHooks() {
  if (lifecycle.hooksRegistered)
    return;
  lifecycle.hooksRegistered = true;
  // The engine keeps registrations for the life of the process; one it refuses never calls us, and
  // the player should learn why nothing happens.
  if (!host::registerProcessEventPostCallback(&processEventHook, this))
    log(0, "the engine did not take the ProcessEvent hook - the destruction overhaul gets no frames");
  if (!host::registerInitGameStatePostCallback(&initGameStateHook, this))
    log(0, "the engine did not take the InitGameState hook - new levels are noticed by their game mode only");
  if (!host::registerStaticConstructObjectPostCallback(&constructHook, this))
    log(0, "the engine did not take the StaticConstructObject hook - new buildings are found by the object scan only");
}

bool Game::gameThreadRunning() const {
  const std::uint32_t id = hooks.gameThreadId.load();
  return id != 0 && host::threadAlive(id);
}

void Game::shutdown() {
  if (!lifecycle.ready.load())
    return;
  clearPublishedClasses();
  const std::uint32_t gameThread = hooks.gameThreadId.load();
  if (gameThread != 0 && gameThread == host::currentThreadId() && !frame.inTick.load()) {
    handBackWorld();
    lifecycle.ready.store(false);
    return;
  }

  const std::uint32_t request = lifecycle.shutdownRequests.fetch_add(1) + 1;
  lifecycle.shutdownRequested.store(true);
  const double start = seconds();
  while (lifecycle.shutdownsServed.load() < request && gameThreadRunning() && seconds() - start < kServeWaitSeconds)
    host::sleepMs(kServePollMs);
  lifecycle.ready.store(false);

  const double served = seconds();
  while (lifecycle.activeCallbacks.load() > 0 && gameThreadRunning() && seconds() - served < kLeaveWaitSeconds)
    host::sleepMs(kLeavePollMs);
}

// Unloading: every value back, the engine's falling chunks gone, and a last word on what the mod did.
void Game::handBackWorld() {
  restoreWorld(true);
  if (lifecycle.engineBound)
    reportSession();
}

void Game::serveShutdown() {
  const std::uint32_t requests = lifecycle.shutdownRequests.load();
  if (!lifecycle.shutdownRequested.load() || lifecycle.shutdownsServed.load() >= requests)
    return;
  handBackWorld();
  lifecycle.shutdownsServed.store(requests);
}

} // namespace rubble::game
