// The engine hooks: ProcessEvent's post-hook turns actors' ticks into destruction frames on the game
// thread, InitGameState marks a new world, and construction hands new objects to the tracker's
// filter.

#include "game/game.h"

#include "mod/host/os.h"
#include "mod/log.h"
#include "mod/mod_status.h"

#include <exception>
#include <string>

namespace rubble::game {

namespace {

// Frames are at least this far apart, however many actors tick.
constexpr double kFrameSpacingSeconds = 0.004;
// While the game mode ticks, it alone drives frames; other actors take over when it has been
// silent this long (menus and loading screens where the game mode does not tick).
constexpr double kGameModeSilenceSeconds = 0.25;
constexpr double kFrameTimeSmoothing = 0.05;
constexpr double kLongestFrameMs = 1000.0;

// Counts a callback inside the frame-driving section for as long as it is there, so that
// shut-down can wait until none is.
class ActiveCallback {
public:
  explicit ActiveCallback(std::atomic<std::int32_t>& count) : count_(count) { count_.fetch_add(1); }
  ~ActiveCallback() { count_.fetch_sub(1); }
  ActiveCallback(const ActiveCallback&) = delete;
  ActiveCallback& operator=(const ActiveCallback&) = delete;

private:
  std::atomic<std::int32_t>& count_;
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

Game::TickKind tickKindOf(std::string_view className) {
  if (contains(className, "_AC_"))
    return Game::TickKind::Ignore;
  return contains(className, "BroGameMain") ? Game::TickKind::GameMode : Game::TickKind::Actor;
}

} // namespace

void Game::onProcessEvent(host::Object* context, host::Function* function, void*) {
  // Every blueprint event of the game passes here: only pointer and name comparisons before the
  // two events that matter are recognised.
  if (context == nullptr || function == nullptr || inTick.load(std::memory_order_relaxed))
    return;
  const bool isSetup = function == binding.setup;
  if (!isSetup && host::objectName(function) != receiveTickName)
    return;

  const std::uint32_t self = host::currentThreadId();
  if (shutdownRequested.load()) {
    if (!isSetup && gameThreadId.load() == self)
      serveShutdown();
    return;
  }

  ActiveCallback active(activeCallbacks);
  if (!ready.load() || !engineBound)
    return;
  const std::uint32_t gameThread = gameThreadId.load();
  if (isSetup) {
    if (gameThread != 0 && gameThread == self)
      onBuildingSetup(context);
    return;
  }
  if (gameThread != 0 && gameThread != self)
    return;
  const host::Class* type = host::classOf(context);
  if (type == nullptr)
    return;
  // Before the game thread is known any thread may get this far, and the cache belongs to the game
  // thread alone: an unknown thread classifies without it.
  const TickKind kind = gameThread != 0 ? classify(type) : tickKindOf(host::nameText(host::objectName(type)));
  if (kind == TickKind::Ignore)
    return;
  std::uint32_t expected = 0;
  if (!gameThreadId.compare_exchange_strong(expected, self) && expected != self)
    return;
  if (!trackerReady(gameThreadId))
    return;

  const double at = seconds();
  if (kind == TickKind::GameMode)
    trackGameMode(context, at);
  else if (at - lastGameModeTick < kGameModeSilenceSeconds)
    return;
  if (at - lastFrameTime < kFrameSpacingSeconds)
    return;
  lastFrameTime = at;
  runFrame(context);
}

Game::TickKind Game::classify(const host::Class* type) {
  const host::Name name = host::objectName(type);
  auto it = tickClassCache.find(type);
  if (it != tickClassCache.end()) {
    if (it->second.name == name)
      return it->second.kind;
    tickClassCache.erase(it);
  }
  const TickKind kind = tickKindOf(host::nameText(name));
  if (tickClassCache.size() > kMaxTickClasses)
    tickClassCache.clear();
  tickClassCache.emplace(type, TickClass{name, kind});
  return kind;
}

void Game::trackGameMode(host::Object* context, double at) {
  const ObjectKey key = objectKey(context);
  if (key != 0 && key != gameModeKey) {
    if (gameModeKey != 0)
      worldChanged.store(true);
    gameModeRef.set(context);
    gameModeKey = key;
    lastGameModeTick = 0;
  }
  if (lastGameModeTick > 0) {
    const double dtMs = (at - lastGameModeTick) * 1000.0;
    if (dtMs > 0 && dtMs < kLongestFrameMs)
      frameTimeMs = static_cast<float>(frameTimeMs + (dtMs - frameTimeMs) * kFrameTimeSmoothing);
    modStatus().frameTimeMs.store(frameTimeMs);
  }
  lastGameModeTick = at;
}

void Game::runFrame(host::Object* context) {
  try {
    tick(context);
  } catch (const std::exception& e) {
    inTick.store(false);
    tickContext = nullptr;
    // The log itself throws when the host has no output device; that must not escape into the
    // engine's ProcessEvent either.
    try {
      logOnce("frame-ex",
              std::string("a destruction frame stopped on an unexpected error (") + e.what() + ") - the next frame carries on");
    } catch (const std::exception&) {
    }
  }
}

void Game::onInitGameState(host::Object*) {
  ActiveCallback active(activeCallbacks);
  if (ready.load())
    worldChanged.store(true);
}

host::Object* Game::onObjectConstructed(host::Object* object) {
  game::onObjectConstructed(object);
  return object;
}

void Game::onBuildingSetup(host::Object*) {
  // The game re-initialised a building: its record would go back to New so it is verified again.
  // The world model keeps no building records yet, so there is nothing to reset.
}

} // namespace rubble::game
