#pragma once
// The destruction engine's one process-wide object. Its state is grouped by who owns it: the
// lifecycle (start-up and the shut-down handshake) and the hooks' state belong to the mod's shell
// (mod/startup.cpp, mod/engine_hooks.cpp), the binding and tables to the game binding, the frame
// and everything after it to the engine in this folder. Created on first use and kept until the
// process ends, so a reload of the mod finds it where the last unload left it.
//
// The engine's work is split by concept, one file each: discovery.cpp (finding and verifying
// buildings and props), frame.cpp (the frame's steps in order), watch.cpp (noticing what the game
// did), executor.cpp (the action queue), blast_spread.cpp (chunk damage and breaks), collapse.cpp
// (collapse rules and building values), debris.cpp (the debris table), world_state.cpp (settings
// application, put-back, world reset, status), and effects.cpp / structure.cpp / chain.cpp for the
// physics chunks, structural integrity and chain reactions.

#include "core/mod_status.h"
#include "core/object_tracker.h"
#include "destruction/rules/action_queue.h"
#include "destruction/rules/debris_table.h"
#include "destruction/rules/random.h"
#include "destruction/rules/scratch.h"
#include "destruction/rules/work_budget.h"
#include "destruction/world_model.h"
#include "game/binding.h"
#include "game/data_tables.h"
#include "mod/host/engine.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rubble::game {

using destruction::Action;
using destruction::ActionKind;
using destruction::LossCause;

struct ScriptArray;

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

// The frame's clock, its budget and its bookkeeping. Game thread, but for the atomics.
struct FrameState {
  // Read by every ProcessEvent on any thread, written by the game thread.
  std::atomic<bool> inTick{false};
  host::Object* tickContext = nullptr;  // set while a frame runs
  std::atomic<bool> worldChanged{true}; // set by the hooks and start-up, cleared by the world reset
  float now = 0;                        // game seconds (the world's GetTimeSeconds)
  bool clockKnown = false;              // `now` came from this world's clock
  std::int32_t tickNumber = 0;

  double startedAt = 0; // monotonic seconds at the frame's start
  double deadline = 0;  // monotonic seconds: the watch pass and the executor stop past it
  destruction::AdaptiveBudget budget;
  int actionsLeft = 0, spawnsLeft = 0, burstsLeft = 0;
  float workMs = 0, workMsAverage = 0, budgetMs = 0, budgetFactor = 1;

  float nextOnlineCheck = -1.0e9f; // game seconds
  std::int64_t appliedRevision = -1; // settings revision last applied by the frame; -1: apply afresh
  bool appliedEngineOn = false;
  bool appliedGameplay = false;
  double statusPublishedAt = -1.0e9; // monotonic seconds
};

// Player 0's camera as the last frame read it.
struct CameraState {
  Vec3 location;
  Vec3 rotation; // pitch, yaw, roll in degrees
  float fov = 90.0f;
  bool known = false; // once known it stays known
};

// What the last online check found.
struct OnlineState {
  bool offline = false;
  bool modeKnown = false;
};

// Monotonic until a world reset.
struct Counters {
  std::uint64_t brokenByShots = 0, brokenByBlast = 0, brokenByStructure = 0, brokenByChain = 0;
  std::int32_t collapses = 0, collapsesByRules = 0, collapsesByChain = 0;
  std::int32_t physicsChunksAlive = 0;
  std::uint64_t physicsChunksMade = 0, bursts = 0, skippedByBudget = 0;

  void add(const Counters& other);
  // What was counted since `start` was taken (the physics chunks alive are not a count).
  Counters since(const Counters& start) const;
};

// What the mod did since it was switched on, for the lines it logs when it is switched off or
// unloaded: the counters of earlier worlds and the distribution of the frame's work.
struct SessionTotals {
  Counters earlierWorlds; // counted in worlds that have ended since the session began
  Counters baseline;      // this world's counters when the session began
  std::int32_t propsTuned = 0; // most props tuned at once
  // Frames by work time in 0.01 ms steps; the last bin takes everything from 50 ms on.
  static constexpr std::size_t kWorkBins = 5001;
  static constexpr float kWorkBinMs = 0.01f;
  std::array<std::uint32_t, kWorkBins> workFrames{};
  std::uint64_t frames = 0;

  void noteWork(float ms);
  // The work time below which `share` (0..1) of the frames stayed.
  float workPercentile(double share) const;
};

// The physics chunks alive, oldest first: each spawned copy's actor with its spawn time and the
// time its life span ends (game seconds). Its size is the counter "physics chunks alive".
struct PhysicsChunkPool {
  struct Entry {
    ObjectKey key = 0;
    WeakObjectRef actor;
    double spawnedAt = 0.0;
    double expiry = 0.0;
  };
  std::vector<Entry> entries;       // reserved for the largest MaxChunks, so spawning never allocates
  float nextUpkeep = -1.0e9f;       // game seconds
};

// Every destructive effect of the engine waits here until its time and its turn.
struct Queues {
  destruction::ActionQueue actions;
  destruction::EffectQueue spawns;
  destruction::EffectQueue bursts;
};

// The one structural check that may span frames (building a 4,096-chunk graph can cost far more than
// a frame's budget): whose it is, the graph generation it started on, and its own arrays, kept from
// check to check so that a warm check allocates nothing.
struct StructureJob {
  ObjectKey building = 0; // 0: none running
  std::uint32_t generation = 0;
  bool searching = false; // the graph is built and the support search runs
  float contact = 0.0f, ground = 0.0f; // cm, the tolerances it builds with
  std::vector<Box> boxes;
  std::vector<std::uint8_t> fixed;
  std::vector<std::uint8_t> alive; // the alive flags the search runs on
  destruction::SupportBuildScratch build;
  destruction::SupportSearch search;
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
  // Puts every game value the engine changed back and empties the queues; records stay, so a
  // restart finds them. With `removePhysicsChunks` the engine's falling chunks are destroyed too.
  void restoreWorld(bool removePhysicsChunks);
  // The game re-initialised a building (its Setup ran): its values go back and it is verified again.
  void onBuildingSetup(host::Object* building);
  // Logs what the mod did since it was switched on (level 1 "session: " lines) and starts counting
  // afresh. On switching off and at unload.
  void reportSession();

  // Seconds of the monotonic clock (budgets, rate limits).
  double seconds() const;

  // The two switches the whole engine reads: the binding is ready and Enabled is on; and the game
  // is also played offline, so gameplay values may change.
  bool engineOn() const;
  bool gameplayApplies() const;

  // ---- World model and discovery (discovery.cpp) --------------------------------------------------

  // One discovery step: constructed objects, one slice of the object scan, then verifications.
  void Discover(float now);
  // Registers a new building or prop; anything else, or anything known, is left alone.
  void classifyObject(host::Object* object);
  // Verifies one building; true when it became Watched.
  bool verifyBuilding(BuildingRecord& b, float now);
  bool verifyProp(PropRecord& p, float now);
  // Writes the prop's tuned values while `gameplay` applies, the game's otherwise.
  void applyPropTuning(PropRecord& p, bool gameplay);
  BuildingRecord* findBuilding(ObjectKey key) { return world.findBuilding(key); }
  // A failed verification attempt: retried after `delaySeconds` 40 times, then left vanilla.
  void failBuilding(BuildingRecord& b, float delaySeconds, const char* reason);

  // ---- Watching and executing (watch.cpp, executor.cpp) --------------------------------------------

  void watchPass(float now, double deadline);
  void watchBuilding(BuildingRecord& b, host::Object* actor, float now);
  void runActions(float now, double deadline);
  void dispatchAction(const Action& action, float now);
  void queueAction(const Action& action);
  void dropActions(ObjectKey building);

  // ---- Chunk damage and blast spread (blast_spread.cpp) --------------------------------------------

  void blastFromHit(BuildingRecord& b, std::int32_t chunk, float hitDamage, float now);
  bool damageChunk(BuildingRecord& b, host::Object* actor, std::int32_t chunk, float damage, LossCause cause,
                   Vec3 origin, float now);
  bool breakChunk(BuildingRecord& b, host::Object* actor, std::int32_t chunk, float damage, LossCause cause,
                  Vec3 origin, float now);
  void noteChunkLoss(BuildingRecord& b, std::int32_t chunk, LossCause cause, float now);

  // ---- Collapse rules, building values and the debris table (collapse.cpp, debris.cpp) -----------

  void applyBuildingValues(BuildingRecord& b, host::Object* actor, bool apply, bool rescaleHealth);
  void checkCollapseRule(BuildingRecord& b, float now);
  void collapseBuilding(BuildingRecord& b, float now);
  void onBuildingCollapsed(BuildingRecord& b, float now);
  void applyDebrisTable(float amount, bool offscreen, float lifetime);
  void restoreDebrisTable();
  std::string describeDebrisTable() const;

  // ---- Online mode, settings, reset and status (world_state.cpp) -----------------------------------

  void checkOnlineMode(host::Object* context, float now);
  void applySettings(bool force);
  void resetWorld();
  void publishStatus();

  // ---- Physics chunks and bursts, structure, chain reactions (effects.cpp, structure.cpp, chain.cpp)

  void requestChunkEffects(BuildingRecord& b, std::int32_t chunk, LossCause cause, Vec3 origin, float pushScale,
                           float now);
  bool spawnPhysicsChunk(const destruction::EffectRequest& request, float now);
  bool spawnBurst(const destruction::EffectRequest& request);
  void physicsChunkUpkeep(float now);
  void removeAllPhysicsChunks();
  // Empties the pool without touching a single actor: a new world's game has destroyed the old ones.
  void forgetPhysicsChunks();
  void checkStructure(BuildingRecord& b, float now);
  // True while a structural check of `b` spans frames: its watch visits carry it on.
  bool structureCheckRunning(const BuildingRecord& b) const { return b.key != 0 && structureJob.building == b.key; }
  void startChainReaction(BuildingRecord& b, float now);

  Lifecycle lifecycle;
  HookState hooks;
  Binding binding;
  Tables tables;
  FrameState frame;
  WorldModel world;
  Queues queues;
  PhysicsChunkPool physicsChunks;
  CameraState camera;
  OnlineState online;
  Counters counters;
  SessionTotals session;
  destruction::DebrisTableState debris;
  destruction::RandomGenerator random; // never reseeded
  destruction::DestructionScratch scratch;
  float lastCollapseNotice = -1.0e9f; // game seconds
  float lastStructureNotice = -1.0e9f; // game seconds
  float lastChainNotice = -1.0e9f;     // game seconds
  StructureJob structureJob;
  std::vector<IntegrityLabel> labels; // built each publication, swapped with the published ones

  // The monotonic clock. Tests replace it to step time by hand; null: the performance counter.
  double (*clock)() = nullptr;
  // The binding Init runs. Tests replace it to stand in for a host that throws while reflection
  // data is read, which the stand-in engine never does; null: bind().
  bool (*binder)(Binding&) = nullptr;

private:
  void registerHooks();
  HookState::TickKind classify(const host::Class* type);
  void serveShutdown();
  void handBackWorld();
  void runFrame(host::Object* context);
  void trackGameMode(host::Object* context, double at);
  bool gameThreadRunning() const;

  // The frame's steps, in the order tick() runs them.
  void beginFrame(host::Object* context);
  void readClock();
  void setAllowances();
  void readCamera();
  void checkOnlineModeWhenDue();
  void lookUpTables();
  void setDeadline();
  void runEngineWork();
  void recordStatistics();
  void endFrame();

  void takeConstructedObjects();
  bool readBuildingValues(BuildingRecord& b, host::Object* actor);
  void readBuildingLooks(BuildingRecord& b, host::Object* actor);
  bool readChunks(BuildingRecord& b, host::Object* actor, const ScriptArray& parts);
  void watchVerified(BuildingRecord& b, host::Object* actor);
  void scanObjectSlice();
  void verifyDueRecords(float now);
  bool visitBuilding(ObjectKey key, float now);
  void purgeGoneBuildings();
  void serveEffectQueues(float now);
  void launch(const BuildingRecord& b, const ChunkRecord& c, const destruction::EffectRequest& request,
              host::Object* body);
  bool blastEligible(const ChunkRecord& c) const;
  bool collapseFeaturesAvailable() const;
  bool debrisFeaturesAvailable() const;
  void applyBuildingValuesToAll(bool apply);
  void applyDebrisValues(BuildingRecord& b, host::Object* actor, bool active);
  // The intact percent a building comes down at under the rule in effect (-1: never); its label's.
  float collapsePointOf(const BuildingRecord& b) const;
  void forgetQueuedBreaks();
  void publishLabels();
  bool structureJobAlive();
  void startStructureJob(BuildingRecord& b, float contact, float ground);
  void startSupportSearch(BuildingRecord& b);
  bool advanceStructureJob(BuildingRecord& b);
  void scheduleStructuralBreaks(BuildingRecord& b, float now);
  bool shakeNeighbour(BuildingRecord& target, const Box& source, float radius, float strength, Vec3 origin,
                      std::uint8_t depth, float now);
};

} // namespace rubble::game
