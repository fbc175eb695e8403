// The engine hooks: ProcessEvent's post-hook turns actors' ticks into destruction frames on the game
// thread, InitGameState marks a new world, and construction hands new objects to the tracker's
// filter.

#include "destruction/game.h"

#include "mod/host/os.h"
#include "core/log.h"
#include "core/mod_status.h"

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

HookState::TickKind tickKindOf(std::string_view className) {
  if (contains(className, "_AC_"))
    return HookState::TickKind::Ignore;
  return contains(className, "BroGameMain") ? HookState::TickKind::GameMode : HookState::TickKind::Actor;
}

// A frame that threw leaves its partial work; the next frame must still be able to start.
// Called inside the handler, while the exception (and its text) still lives.
void endFrameAfterError(FrameState& frame, const char* what) noexcept {
  frame.inTick.store(false);
  frame.tickContext = nullptr;
  try {
    logOnce("frame-ex",
            std::string("a destruction frame stopped on an unexpected error (") + what + ") - the next frame carries on");
  } catch (...) {
  }
}

} // namespace

void Game::onProcessEvent(host::Object* context, host::Function* function, void*) {
  // Every blueprint event of the game passes here: only pointer and name comparisons before the
  // two events that matter are recognised.
  if (context == nullptr || function == nullptr || frame.inTick.load(std::memory_order_relaxed))
    return;
  const bool isSetup = function == binding.setup;
  if (!isSetup && host::objectName(function) != hooks.receiveTickName)
    return;

  const std::uint32_t self = host::currentThreadId();
  if (lifecycle.shutdownRequested.load()) {
    if (!isSetup && hooks.gameThreadId.load() == self)
      serveShutdown();
    return;
  }

  ActiveCallback active(lifecycle.activeCallbacks);
  if (!lifecycle.ready.load() || !lifecycle.engineBound)
    return;
  const std::uint32_t gameThread = hooks.gameThreadId.load();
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
  const HookState::TickKind kind = gameThread != 0 ? classify(type) : tickKindOf(host::nameText(host::objectName(type)));
  if (kind == HookState::TickKind::Ignore)
    return;
  std::uint32_t expected = 0;
  if (!hooks.gameThreadId.compare_exchange_strong(expected, self) && expected != self)
    return;
  if (!trackerReady(hooks.gameThreadId))
    return;

  const double at = seconds();
  if (kind == HookState::TickKind::GameMode)
    trackGameMode(context, at);
  else if (at - hooks.lastGameModeTick < kGameModeSilenceSeconds)
    return;
  if (at - hooks.lastFrameTime < kFrameSpacingSeconds)
    return;
  hooks.lastFrameTime = at;
  runFrame(context);
}

HookState::TickKind Game::classify(const host::Class* type) {
  const host::Name name = host::objectName(type);
  auto it = hooks.tickClassCache.find(type);
  if (it != hooks.tickClassCache.end()) {
    if (it->second.name == name)
      return it->second.kind;
    hooks.tickClassCache.erase(it);
  }
  const HookState::TickKind kind = tickKindOf(host::nameText(name));
  if (hooks.tickClassCache.size() > HookState::kMaxTickClasses)
    hooks.tickClassCache.clear();
  hooks.tickClassCache.emplace(type, HookState::TickClass{name, kind});
  return kind;
}

void Game::trackGameMode(host::Object* context, double at) {
  const ObjectKey key = objectKey(context);
  if (key != 0 && key != hooks.gameModeKey) {
    if (hooks.gameModeKey != 0)
      frame.worldChanged.store(true);
    hooks.gameModeRef.set(context);
    hooks.gameModeKey = key;
    hooks.lastGameModeTick = 0;
  }
  if (hooks.lastGameModeTick > 0) {
    const double dtMs = (at - hooks.lastGameModeTick) * 1000.0;
    if (dtMs > 0 && dtMs < kLongestFrameMs)
      hooks.frameTimeMs = static_cast<float>(hooks.frameTimeMs + (dtMs - hooks.frameTimeMs) * kFrameTimeSmoothing);
    modStatus().frameTimeMs.store(hooks.frameTimeMs);
  }
  hooks.lastGameModeTick = at;
}

void Game::runFrame(host::Object* context) {
  try {
    tick(context);
  } catch (const std::exception& e) {
    endFrameAfterError(frame, e.what());
  } catch (...) {
    endFrameAfterError(frame, "not a standard exception");
  }
}

void Game::onInitGameState(host::Object*) {
  ActiveCallback active(lifecycle.activeCallbacks);
  if (lifecycle.ready.load())
    frame.worldChanged.store(true);
}

host::Object* Game::onObjectConstructed(host::Object* object) {
  game::onObjectConstructed(object);
  return object;
}

} // namespace rubble::game
