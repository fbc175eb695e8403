#pragma once
// The stand-in game's world: it owns the game executable image (or borrows one), declares the
// game's classes from a layout table, creates their default objects and the three data tables,
// spawns buildings, props, the game mode and other actors into its level, and takes all of it
// down again. One world lives at a time, since the engine is one per process; the natives find
// it through current().
//
//   auto world = GameWorld::create();                       // the analysed build
//   Object* tower = world->spawnBuilding({.id = 1, .chunks = {{.box = {{0, 0, 150}, {250, 250, 150}}}}});
//
//   GameWorld::create({.variant = LayoutVariant::NoAddImpulse});           // a variant
//   GameWorld::create({.alterLayout = [](GameLayout& l) { resizeClass(l, "yCPropBase", 1800); }});
//
// A world's declarations are moved aside into a package of their own when it ends, so the next
// world can declare its classes at the game's paths again. Game thread only, except where noted.

#include "sim/engine/declare.h"
#include "sim/game/code_image.h"
#include "sim/game/data_tables.h"
#include "sim/game/game_layout.h"
#include "sim/game/game_destruction.h"
#include "sim/game/game_places.h"
#include "sim/game/physics.h"
#include "sim/game/random.h"
#include "sim/sim_api.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim::game {

using engine::Class;
using engine::Object;

struct Box {
  Vec3 center;
  Vec3 extent; // half sizes, each at least 0
};

struct ChunkDesc {
  Box box;
  bool permanent = false;
  bool strikeable = true;
  bool forceRemove = false;
  bool rootMesh = false;
  bool baseMesh = false;
  std::int32_t reductionLv = 0;
  std::int32_t colorId = 0;
};

struct PaletteEntry {
  std::int32_t id = 0;
  std::uint32_t color = 0; // as the Color struct holds it: B, G, R, A from the low byte
};

struct BuildingDesc {
  std::int32_t id = 1; // its BuildingParam row; row "1" stands in when the table has no such row
  std::vector<ChunkDesc> chunks = {};
  bool defenceTarget = false;
  float partDestructionDelay = 0.2f;
  std::uint32_t defaultPartColor = 0xFF808080;
  std::vector<PaletteEntry> palette = {};
  std::string_view name = {}; // empty: "yVoxelBuilding_<N>"
};

struct PropDesc {
  std::int32_t id = 1; // its DestructionParam row
  Box box{{0, 0, 50}, {50, 50, 50}};
  std::string_view name = {};
};

enum class NetMode : std::uint8_t { Standalone, ListenServer, Client };

// A property's place in its object: byte offset and bit (0xFF: a whole-byte bool; 0 for non-bools).
struct Field {
  std::int32_t offset = -1;
  std::uint8_t mask = 0;

  bool usable() const { return offset >= 0; }
};

// Where the world's declared classes keep what the game's code reads and writes, looked up once
// after declaring so that a variant layout is honoured by the game's own code too.
struct GameFields {
  Field buildingId, partDestructionDelay, vfxPartDestruction, vfxPartDestructionCenter, defaultPartColor,
      partInfoArray, defenceTarget, destructionRate, meshPart, isDestruction, rootBroken;
  Field isPermanent, isStrikeDestruction, isForceRemove, reductionLv, health, isRootMesh, isBaseMesh, colorId;
  Field propId;
  Field rootComponent, staticMeshActorComponent, staticMesh, overrideMaterials, particleTemplate;
};

// The world's classes, null when the layout it was made from lacks one.
struct GameClasses {
  Class *level, *staticMesh, *material, *particleSystem, *dataTable, *gameplayStatics, *kismetSystemLibrary;
  Class *actor, *staticMeshActor, *gameModeBase, *playerCameraManager;
  Class *sceneComponent, *primitiveComponent, *meshComponent, *staticMeshComponent, *particleSystemComponent;
  Class *building, *chunk, *destructionBase, *prop, *broGameMain, *ambientActor;
  Class* pawn;
};

// What a world's timers do when they come due.
enum class TimerKind : std::uint8_t {
  RemovePart, // a destroyed chunk disappears (its building's Part_Destruction_Delay has passed)
  EndDebris,  // a collapsed building's debris chunk disappears
  LifeSpan,   // an actor's life span has run out: it is destroyed
  EndEmitter, // a particle effect has played out: its component goes
};

struct WorldOptions {
  // The world's random numbers start from this.
  std::uint64_t seed = 1;
  // Borrowed and left installed as the caller has it; null: the world maps its own image and
  // installs it as the game executable while it lives.
  CodeImage* image = nullptr;
  LayoutVariant variant = LayoutVariant::Analysed;
  // Applied after the variant, before anything is declared.
  std::function<void(GameLayout&)> alterLayout = {};
};

class SIM_API GameWorld {
public:
  using Options = WorldOptions;

  // Null when another world lives or the layout cannot be declared (reason in whyNot); nothing
  // is left declared then.
  static std::unique_ptr<GameWorld> create(Options options = {}, std::string* whyNot = nullptr);
  // The living world, or null. Any thread.
  static GameWorld* current();

  ~GameWorld(); // destroys every object the world made and moves its declarations aside
  GameWorld(const GameWorld&) = delete;
  GameWorld& operator=(const GameWorld&) = delete;

  CodeImage& image() { return *image_; }
  const GameLayout& layout() const { return layout_; }
  const GameClasses& classes() const { return classes_; }
  const GameFields& fields() const { return fields_; }
  // A row structure the world declared ("yBuildingParam", ...); null when absent.
  const engine::Struct* rowStruct(std::string_view name) const;

  // ---- Objects of the world ----------------------------------------------------------------

  Object* level() const { return level_; }
  Object* cameraManager() const { return cameraManager_; }
  Object* gameMode() const { return gameMode_; }
  // The particle system asset every building bursts its parts with (VFX_Part_Destruction).
  Object* partEffect() const { return partEffect_; }
  // The mesh every chunk shows, scaled to its box (a cube of kChunkMeshExtent half size), and the
  // material chunks and props are given.
  Object* chunkMesh() const { return chunkMesh_; }
  Object* chunkMaterial() const { return chunkMaterial_; }
  // The material a building's chunk of that colour (B, G, R, A from the low byte) shows: one per
  // colour, made on first use. A building's chunks wear their palette colour through it, so
  // whatever takes a chunk's materials looks like the chunk.
  Object* partMaterial(std::uint32_t colour);
  static constexpr float kChunkMeshExtent = 50.0f;

  // Buildings and props spawned so far and not yet deleted, in spawn order.
  const std::vector<Object*>& buildings() const { return buildings_; }
  const std::vector<Object*>& props() const { return props_; }

  // A building actor with one yVoxelStaticMeshComponent per chunk in its MeshPart array, in the
  // order given; each chunk's box is kept as its component bounds and its transform's
  // translation. The game's Setup then runs through ProcessEvent, as the game's BeginPlay does:
  // the building copies its BuildingParam row and every chunk gets the row's hit points. Null
  // when the world has no building class.
  Object* spawnBuilding(const BuildingDesc& desc);
  // A yCPropBase with its DestructionParam row copied and its hit points set from it.
  Object* spawnProp(const PropDesc& desc);
  // The game mode (BroGameMain_C), made once; later calls return the same.
  Object* spawnGameMode();
  // An actor of any actor class in the level; a StaticMeshActor gets its mesh component as the
  // engine's constructor gives it. Null for a class that is not an actor.
  Object* spawnActor(Class* actorClass, std::string_view name = {});
  // A component of `componentClass` inside `owner` (the level when null). Static mesh components
  // block everything, as the engine's default profile has it; other components collide with nothing.
  Object* spawnComponent(Class* componentClass, Object* owner, std::string_view name = {});
  // A soldier (a Pawn) standing with its feet at `feet`: a body of kSoldierExtent half size that
  // the physics step keeps in the way of every body that blocks pawns.
  Object* spawnSoldier(Vec3 feet);
  static constexpr Vec3 kSoldierExtent{40, 40, 90};
  const std::vector<Object*>& soldiers() const { return soldiers_; }
  // The soldier's body (its root component); null for anything else.
  Object* soldierBody(const Object* soldier) const;

  // The building's chunk components as its MeshPart array holds them.
  std::vector<Object*> chunksOf(const Object* building) const;
  // A scene component's bounds and transform from a box.
  void placeComponent(Object* component, const Box& box);
  Box componentBox(const Object* component) const;
  // Bounds from the component's transform and, when it shows a static mesh, the mesh's extent
  // scaled and turned with it (an axis-aligned box around the turned mesh).
  void refreshBounds(Object* component);
  // A particle effect at `location` (a ParticleSystemComponent in the level); with `autoDestroy`
  // it goes once played out, kEmitterSeconds later.
  Object* spawnEmitter(Object* effect, Vec3 location, Vec3 scale, bool autoDestroy);
  static constexpr float kEmitterSeconds = 2.0f;

  // Writes `value` at `field` of `object`; bools by their mask. False for an unusable field.
  bool setBool(Object* object, Field field, bool value);
  bool getBool(const Object* object, Field field) const;

  // ---- Deferred spawns and misuse ---------------------------------------------------------

  // An actor made by BeginDeferredActorSpawnFromClass has not begun play until
  // FinishSpawningActor: its components are not in the physics scene yet.
  void beginDeferred(Object* actor);
  // False when the actor was not waiting to be finished.
  bool finishDeferred(Object* actor);
  bool deferred(const Object* actor) const;
  // At the end of a frame: a deferred spawn left unfinished is a leak the engine never cleans up.
  void checkDeferredSpawns();

  // Misuse of the engine's functions that the real engine would punish (a refused call with a
  // warning in its log, or worse) is reported on stderr and kept, so that a test can require that
  // there was none. Any thread.
  void complain(std::string text);
  std::vector<std::string> complaints() const;

  // ---- World state the engine functions answer from ----------------------------------------

  float timeSeconds() const { return time_; }
  void setTimeSeconds(float seconds) { time_ = seconds; }
  // The session's net mode; it may change while the game runs (joining or leaving a session), from
  // any thread. IsStandalone and IsServer answer from it.
  NetMode netMode() const { return netMode_.load(); }
  void setNetMode(NetMode mode) { netMode_.store(mode); }
  void setCamera(Vec3 location, Vec3 rotation, float fovDegrees);

  // Element `index` of a mesh component's OverrideMaterials, grown as needed. The world owns
  // the array's memory.
  bool setMaterial(Object* component, std::int32_t index, Object* material);

  // ---- The running game (game thread) ------------------------------------------------------

  Random& random() { return random_; }
  Physics& physics() { return *physics_; }
  GameDestruction& destruction() { return *destruction_; }

  // A timer of `kind` for `object` at world time `at`, replacing one of the same kind.
  void schedule(TimerKind kind, Object* object, float at);
  void cancel(TimerKind kind, const Object* object);
  bool scheduled(TimerKind kind, const Object* object) const;
  // Runs every timer due at the current world time, earliest first (ties in scheduling order).
  void runTimers();
  // Actors marked for destruction since the last collection are destroyed now (their delete
  // listeners hear it on this thread). Returns the number of objects destroyed.
  int collectKilled();
  // An actor was marked for destruction; the next collectKilled takes it.
  void noteKill() { killsPending_ = true; }
  // The level ends (a new mission): every actor and effect in it except the player's camera
  // manager is marked for destruction, as the engine tears down a level, so whatever anyone
  // spawned into it goes with it at the next collectKilled. Buildings and props leave the world's
  // lists at once.
  void endLevel();

  // ---- Data tables -------------------------------------------------------------------------

  DataTables& tables() { return *tables_; }
  // The building's row: its ID's, else row "1"; null when neither exists.
  const std::uint8_t* buildingRow(std::int32_t id) const;

private:
  GameWorld() = default;
  bool declare(std::string* whyNot);
  Class* declaredClass(std::string_view name) const;
  void resolve();
  void retire();
  void forget(const Object* object);
  void storeArray(Object* object, Field field, std::vector<std::uint8_t> bytes, std::int32_t elementSize);
  void runTimer(TimerKind kind, Object* object);
  void giveChunkMesh(Object* component, const Box& box);

  class Listener;

  std::unique_ptr<CodeImage> ownedImage_;
  CodeImage* image_ = nullptr;
  GameLayout layout_;
  std::vector<Object*> declared_; // structs and classes, in declaration order
  GameClasses classes_{};
  GameFields fields_{};
  std::unique_ptr<DataTables> tables_;
  std::unique_ptr<Listener> listener_;
  Object* level_ = nullptr;
  Object* cameraManager_ = nullptr;
  Object* gameMode_ = nullptr;
  Object* partEffect_ = nullptr;
  Object* chunkMesh_ = nullptr;
  Object* chunkMaterial_ = nullptr;
  std::unordered_map<std::uint32_t, Object*> partMaterials_;
  float time_ = 0;
  std::atomic<NetMode> netMode_{NetMode::Standalone};
  std::vector<Object*> buildings_;
  std::vector<Object*> props_;
  std::vector<Object*> soldiers_;
  std::vector<const Object*> deferred_;
  mutable std::mutex complaintsLock_;
  std::vector<std::string> complaints_;

  Random random_;
  std::unique_ptr<Physics> physics_;
  std::unique_ptr<GameDestruction> destruction_;
  struct Timer {
    float at;
    std::uint64_t sequence;
    TimerKind kind;
    Object* object;
  };
  std::vector<Timer> timers_;
  std::vector<Timer> due_; // the timers being run; a deleted object's entry is cleared
  std::uint64_t timerSequence_ = 0;
  bool killsPending_ = false;

  // Memory behind array properties of the world's objects, freed when the object goes.
  mutable std::mutex arraysLock_;
  std::unordered_map<const Object*, std::unordered_map<std::int32_t, std::vector<std::uint8_t>>> arrays_;
};

} // namespace sim::game
