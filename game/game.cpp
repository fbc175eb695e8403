/*
 * Owns the single Game's start-up and shut-down. Init loads settings and names, binds the engine,
 * publishes the bound classes and registers three engine hooks; each hook forwards to the instance
 * through its user pointer. A second Init after shut-down only re-arms flags and republishes.
 * shutdown restores the world directly when it runs on the game thread outside a tick. Otherwise
 * it posts a numbered request that the game thread serves, and waits a bounded time for that and
 * for callbacks still running to leave.
 */
#include "game/game.h"

#include "mod/host/os.h"
#include "mod/log.h"
#include "mod/mod_status.h"
#include "mod/published_classes.h"
#include "settings/ini_file.h"

#include <exception>
#include <string>

namespace rubble::game {

namespace {

// How long shut-down waits for the game thread to put the world back, and then for callbacks
// still inside the frame section to leave it. A paused or stuck game thread must not hold the
// loader's unload for longer.
constexpr double kServeWaitSeconds = 1.5;
// Polling intervals for the two waits; each wait also stops once the game thread is no longer
// alive.
constexpr double kLeaveWaitSeconds = 2.0;
constexpr unsigned kServePollMs = 5;
constexpr unsigned kLeavePollMs = 1;

// `user` is the Game passed as `this` in registerHooks.
void processEventHook(void* user, host::Object* context, host::Function* function, void* params) {
  static_cast<Game*>(user)->onProcessEvent(context, function, params);
}

void initGameStateHook(void* user, host::Object* gameMode) { static_cast<Game*>(user)->onInitGameState(gameMode); }

host::Object* constructHook(void* user, const host::ConstructParams&, host::Object* object) {
  return static_cast<Game*>(user)->onObjectConstructed(object);
}

void publishBoundClasses(const Binding& b) { publishClasses(b.voxelBuilding, b.destructionBase); }

} // namespace

// Function-local static: built on first call, one instance for the process.
Game& Game::instance() {
  static Game game;
  return game;
}

// An injected clock, when set, replaces the performance counter.
double Game::seconds() const { return clock != nullptr ? clock() : host::performanceSeconds(); }

void Game::Init(std::u16string_view folder) {
  ModStatus& status = modStatus();
  // On a repeat Init, the binding, names and hooks from the first run are kept. Only the flags,
  // revision and published classes are reset.
  if (initDone) {
    shutdownRequested.store(false);
    worldChanged.store(true);
    appliedRevision = -1;
    if (engineBound)
      publishBoundClasses(binding);
    ready.store(true);
    log(1, "restarted");
    return;
  }
  initDone = true;
  modFolder = std::filesystem::path(host::utf16ToUtf8(folder));
  {
    std::lock_guard guard(status.lock);
    status.modFolder = modFolder;
    status.settingsPath = settingsFilePath(modFolder);
  }
  host::pinModule(reinterpret_cast<const void*>(&processEventHook));
  loadSettingsAtStartup(modFolder);

  receiveTickName = host::findOrAddName("ReceiveTick");
  partColorName = host::findOrAddName("PartColor");
  propAfterDestructionName = host::findOrAddName("PropAfterDestruction");

  // An exception from bind counts as a failed binding. ready is still set and the hooks are still
  // registered.
  try {
    engineBound = bind(binding);
  } catch (const std::exception& e) {
    engineBound = false;
    log(0, std::string("UE4SS could not read a property the mod needs: ") + e.what());
  }
  if (engineBound)
    publishBoundClasses(binding);
  // ready is set before registration, so the first callback can already see it.
  ready.store(true);
  registerHooks();
  status.engineReady.store(engineBound);

  if (engineBound) {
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
  if (hooksRegistered)
    return;
  hooksRegistered = true;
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
  const std::uint32_t id = gameThreadId.load();
  return id != 0 && host::threadAlive(id);
}

void Game::shutdown() {
  if (!ready.load())
    return;
  clearPublishedClasses();
  const std::uint32_t gameThread = gameThreadId.load();
  // On the game thread outside a tick, the world can be restored at once with no handshake.
  if (gameThread != 0 && gameThread == host::currentThreadId() && !inTick.load()) {
    restoreWorld();
    ready.store(false);
    return;
  }

  // Requests are numbered. The wait ends when shutdownsServed reaches this number, when the game
  // thread dies, or after 1.5 s.
  const std::uint32_t request = shutdownRequests.fetch_add(1) + 1;
  shutdownRequested.store(true);
  const double start = seconds();
  while (shutdownsServed.load() < request && gameThreadRunning() && seconds() - start < kServeWaitSeconds)
    host::sleepMs(kServePollMs);
  // Cleared even after a timeout, so new callbacks return early. The loop below then waits up to 2
  // s for callbacks already inside.
  ready.store(false);

  const double served = seconds();
  while (activeCallbacks.load() > 0 && gameThreadRunning() && seconds() - served < kLeaveWaitSeconds)
    host::sleepMs(kLeavePollMs);
}

void Game::serveShutdown() {
  const std::uint32_t requests = shutdownRequests.load();
  // Serves every request posted so far at once: with 3 requests and 1 served, it restores once and
  // records 3.
  if (!shutdownRequested.load() || shutdownsServed.load() >= requests)
    return;
  restoreWorld();
  shutdownsServed.store(requests);
}

} // namespace rubble::game
