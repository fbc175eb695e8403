#pragma once
// The destruction engine's one process-wide object: start-up (settings, binding, hooks), the
// engine hooks that give it its frame on the game thread, the frame itself and the bounded
// hand-back of the world at shut-down. Created on first use and kept until the process ends, so a
// reload of the mod finds it where the last unload left it.

#include "game/binding.h"
#include "game/data_tables.h"
#include "mod/host/engine.h"
#include "mod/object_tracker.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>

namespace rubble::game {

class Game {
public:
  // The process-wide instance, created thread-safely on first use.
  static Game& instance();

  // Tests make their own; the mod only ever uses instance(). Never destroyed while its hooks can
  // run (hook registrations last for the process).
  Game() = default;
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;

  // Start-up, once per on_unreal_init, on the loader's thread. A second call is a restart after an
  // unload that left the module loaded.
  void Init(std::u16string_view modFolder);
  // The world goes back on the game thread (or, when that thread does not answer within the
  // bounded waits, on its next tick). Loader's thread, from the mod's destructor.
  void shutdown();

  // ---- The engine hooks (registered once by Init) ---------------------------------------------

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

  // ---- Host integration ------------------------------------------------------------------------

  bool initDone = false;
  bool hooksRegistered = false;
  bool engineBound = false;
  std::atomic<bool> ready{false};
  std::atomic<bool> shutdownRequested{false};
  std::atomic<std::uint32_t> shutdownRequests{0};
  std::atomic<std::uint32_t> shutdownsServed{0};
  std::atomic<std::int32_t> activeCallbacks{0};
  std::atomic<std::uint32_t> gameThreadId{0}; // 0 until the first usable tick
  std::filesystem::path modFolder;

  // Read by every ProcessEvent on any thread, written by the game thread.
  std::atomic<bool> inTick{false};
  host::Object* tickContext = nullptr; // game thread only; set while a frame runs

  double lastFrameTime = 0;
  double lastGameModeTick = 0;
  WeakObjectRef gameModeRef;
  ObjectKey gameModeKey = 0;
  float frameTimeMs = 16.7f;
  std::atomic<bool> worldChanged{true};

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

  // Seconds of the monotonic clock. Tests replace it to step time by hand.
  double (*clock)() = nullptr;

  // ---- Binding and tables -----------------------------------------------------------------------

  Binding binding;
  TableRef buildingParamTable;
  TableRef destructionParamTable;
  CommonParamTable commonParamTable;

  // ---- Frame state -------------------------------------------------------------------------------

  float now = 0;             // game seconds (the world's GetTimeSeconds)
  std::int32_t tickNumber = 0;
  float nextTableRetry = 0;  // game seconds
  std::int64_t appliedRevision = -1; // settings revision last applied by the frame; -1: apply afresh

private:
  double seconds() const;
  void registerHooks();
  void onBuildingSetup(host::Object* building);
  TickKind classify(const host::Class* type);
  void serveShutdown();
  void runFrame(host::Object* context);
  void trackGameMode(host::Object* context, double at);
  bool gameThreadRunning() const;
  void readClock();
  void lookUpTables();
};

} // namespace rubble::game
