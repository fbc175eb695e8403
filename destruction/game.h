#pragma once
// The destruction engine's one process-wide object. Its state is grouped by who owns it: the
// lifecycle (start-up and the shut-down handshake) and the hooks' state belong to the mod's shell
// (mod/startup.cpp, mod/engine_hooks.cpp), the binding and tables to the game binding, the frame
// and everything after it to the engine in this folder. Created on first use and kept until the
// process ends, so a reload of the mod finds it where the last unload left it.

#include "core/object_tracker.h"
#include "game/binding.h"
#include "game/data_tables.h"
#include "mod/host/engine.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>

namespace rubble::game {

// Start-up, readiness and the bounded hand-back of the world at shut-down.
struct Lifecycle {
  bool initDone = false;
  bool hooksRegistered = false;
  bool engineBound = false;
  std::atomic<bool> ready{false};
  std::atomic<bool> shutdownRequested{false};
  std::atomic<std::uint32_t> shutdownRequests{0};
  std::atomic<std::uint32_t> shutdownsServed{0};
  std::atomic<std::int32_t> activeCallbacks{0}; // callbacks inside the frame-driving section
  std::filesystem::path modFolder;
};

// What the engine hooks keep between calls: the game thread, the pacing of frames, the game mode
// and the classification of ticking classes.
struct HookState {
  std::atomic<std::uint32_t> gameThreadId{0}; // 0 until the first usable tick
  double lastFrameTime = 0;                   // monotonic seconds
  double lastGameModeTick = 0;                // monotonic seconds
  WeakObjectRef gameModeRef;
  ObjectKey gameModeKey = 0;
  float frameTimeMs = 16.7f; // smoothed game frame time

  enum class TickKind : std::uint8_t { Ignore, Actor, GameMode };
  struct TickClass {
    host::Name name; // the class's name when classified: a reused class pointer has another
    TickKind kind = TickKind::Ignore;
  };
  static constexpr std::size_t kMaxTickClasses = 2048;
  std::unordered_map<const host::Class*, TickClass> tickClassCache; // game thread only

  host::Name receiveTickName;
  host::Name partColorName;
  host::Name propAfterDestructionName;
};

// The game's destruction tables the engine holds.
struct Tables {
  TableRef buildingParam;
  TableRef destructionParam;
  CommonParamTable commonParam;
  float nextRetry = 0; // game seconds
};

// The frame's clock and its bookkeeping. Game thread, but for the atomics.
struct FrameState {
  // Read by every ProcessEvent on any thread, written by the game thread.
  std::atomic<bool> inTick{false};
  host::Object* tickContext = nullptr; // set while a frame runs
  std::atomic<bool> worldChanged{true}; // set by the hooks and start-up, cleared by the world reset
  float now = 0;                        // game seconds (the world's GetTimeSeconds)
  std::int32_t tickNumber = 0;
  std::int64_t appliedRevision = -1; // settings revision last applied by the frame; -1: apply afresh
};

class Game {
public:
  // The process-wide instance, created thread-safely on first use.
  static Game& instance();

  // Tests make their own; the mod only ever uses instance(). Never destroyed while its hooks can
  // run (hook registrations last for the process).
  Game() = default;
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // ---- Start-up and shut-down (mod/startup.cpp) --------------------------------------------------

  // Start-up, once per on_unreal_init, on the loader's thread. A second call is a restart after an
  // unload that left the module loaded.
  void Init(std::u16string_view modFolder);
  // The world goes back on the game thread (or, when that thread does not answer within the
  // bounded waits, on its next tick). Loader's thread, from the mod's destructor.
  void shutdown();

  // ---- The engine hooks (mod/engine_hooks.cpp; registered once by Init) ---------------------------

  // After every ProcessEvent, on the thread that made it.
  void onProcessEvent(host::Object* context, host::Function* function, void* params);
  // After each game state initialisation (a new level), on the game thread.
  void onInitGameState(host::Object* gameMode);
  // After each object construction, on any engine thread; returns `object` unchanged.
  host::Object* onObjectConstructed(host::Object* object);

  // ---- The frame (game thread) -----------------------------------------------------------------

  // One destruction frame. Driven by onProcessEvent; its exceptions are caught there.
  void tick(host::Object* context);
  // Puts every game value the engine changed back. Game thread.
  void restoreWorld();
  // The game re-initialised a building (its Setup ran). Game thread.
  void onBuildingSetup(host::Object* building);

  // Seconds of the monotonic clock (budgets, rate limits).
  double seconds() const;

  Lifecycle lifecycle;
  HookState hooks;
  Binding binding;
  Tables tables;
  FrameState frame;

  // The monotonic clock. Tests replace it to step time by hand; null: the performance counter.
  double (*clock)() = nullptr;
  // The binding Init runs. Tests replace it to stand in for a host that throws while reflection
  // data is read, which the stand-in engine never does; null: bind().
  bool (*binder)(Binding&) = nullptr;

private:
  void registerHooks();
  HookState::TickKind classify(const host::Class* type);
  void serveShutdown();
  void runFrame(host::Object* context);
  void trackGameMode(host::Object* context, double at);
  bool gameThreadRunning() const;
  void readClock();
  void lookUpTables();
};

} // namespace rubble::game
