#pragma once
// The engine's picture of the world: one record per voxel building, with one record per chunk of
// it, and one per destructible prop. Records hold every game value the engine overwrites, so that
// all of it can go back; everything else of the engine finds buildings, chunks and props only here.
//
// Game thread only, inside the destruction frame.

#include "core/object_tracker.h"
#include "destruction/rules/box.h"
#include "destruction/rules/support_graph.h"

#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace rubble::game {

using destruction::Box;
using destruction::Vec3;

enum class BuildingState : std::uint8_t { New = 0, Watched = 1, Collapsed = 2, Vanilla = 3 };
enum class PropState : std::uint8_t { New = 0, Tuned = 1, Vanilla = 3 };

// Camera distance of a building while the camera is not known (cm).
inline constexpr float kCameraUnknownDistance = 1.0e9f;
// Last chunk loss of a building that has lost none (game seconds).
inline constexpr float kNoLossYet = -1.0e9f;

// A game value the engine scales by a factor (hit points by toughness). Scaling it back by the
// inverse factor would leave rounding in the game's value; so the value the game had and the value
// written over it are kept, and a value nobody touched since goes back to exactly what it was.
struct ScaledValue {
  float game = 0.0f;                                       // the value at the game's scale
  float written = std::numeric_limits<float>::quiet_NaN(); // what the engine last wrote (NaN: nothing)

  // The value for `factor`, given that the object now holds `current` with `applied` in force.
  // A value changed since the engine wrote it (damage) keeps its share: it is rescaled as it is.
  float rescale(float current, float applied, float factor);
};

struct ChunkRecord {
  WeakObjectRef component;
  Box box;                     // its bounds at verification (cm)
  float maxHp = 0.0f;          // the building's chunkMaxHp, unscaled
  float lastHealth = 0.0f;     // health as last seen or set by the engine
  float toughnessApplied = 1.0f;
  ScaledValue health;          // the game's hit points behind toughness scaling
  std::int32_t colorId = 0;
  std::int32_t gameReductionLv = 0;
  std::uint8_t gameForceRemove = 0; // IsForceRemove's byte as the game had it (put back byte for byte)
  bool thinningOverridden = false;
  bool permanent = false;
  bool strikeable = false;
  bool destroyed = false;
  bool structuralQueued = false;
  bool brokenByEngine = false;
  bool copyMade = false;
  bool refused = false; // the game refused to break it: never targeted again until re-verified
};

struct PaletteEntry {
  std::int32_t id = 0;
  std::uint32_t color = 0; // bytes blue, green, red, alpha
};

struct BuildingRecord {
  WeakObjectRef actor;
  ObjectKey key = 0;
  BuildingState state = BuildingState::New;
  std::int32_t failures = 0;
  float retryAt = 0.0f; // game seconds
  std::int32_t paramId = 0;
  std::vector<ChunkRecord> chunks; // in MeshPart order; a chunk is named by its index here
  std::int32_t permanentChunks = 0;
  std::int32_t destroyedChunks = 0;
  Box bounds = destruction::emptyBox();
  float gameCollapseRate = 0.0f; // percent
  float gameMinHit = 0.0f;
  float gameDetachDelay = 0.0f; // seconds
  float chunkMaxHp = 0.0f;
  bool rateOverridden = false;
  bool minHitOverridden = false;
  bool delayOverridden = false;
  bool debrisOverridden = false;
  destruction::SupportGraph supportGraph;
  bool structureDirty = false;
  bool collapseCheckDue = false;
  std::uint8_t chainDepth = 0;
  bool chainStarted = false;
  bool collapsedByRules = false;
  float cameraDistance = kCameraUnknownDistance; // cm
  bool near = false;
  std::int32_t lastVisitFrame = -1;
  std::uint32_t defaultColor = 0xFFFFFFFF;
  std::vector<PaletteEntry> palette;
  WeakObjectRef burstEffect;
  float lastChunkLossTime = kNoLossYet;
  std::int32_t pendingStructuralBreaks = 0;
};

struct PropRecord {
  WeakObjectRef actor;
  ObjectKey key = 0;
  PropState state = PropState::New;
  std::int32_t failures = 0;
  float retryAt = 0.0f;
  float gameHp = 0.0f;
  float gameImpulse = 0.0f;
  float gameImpulseAtLocation = 0.0f;
  float toughnessApplied = 1.0f;
  float knockbackApplied = 1.0f;
  ScaledValue hitPoints; // the prop's current hit points behind toughness scaling
};

// The registries. Both maps are keyed by the object's key; buildingOrder keeps the order of
// discovery for the watch pass.
struct WorldModel {
  std::unordered_map<ObjectKey, BuildingRecord> buildings;
  std::vector<ObjectKey> buildingOrder;
  std::unordered_map<ObjectKey, PropRecord> props;
  std::vector<PendingObject> pending; // the constructed objects taken this tick; its buffer is reused
  std::int32_t scanCursor = 0;
  bool scanComplete = false;
  std::size_t watchCursor = 0;

  BuildingRecord* findBuilding(ObjectKey key);
  // Everything forgotten, as at start (a new world).
  void clear();
};

} // namespace rubble::game
