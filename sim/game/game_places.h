#pragma once
// Places in the game's objects that hold state without being reflected: where the game keeps its
// private copies, its flags and the engine-side state of components and actors. They are part of
// the analysed layout just as the reflected properties are, so every class size in
// game_layout.cpp leaves room for them; readers of raw object memory rely on these offsets.

#include "sim/engine/object.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sim::game {

// Engine-side 3-vectors and rotators as the reflected Vector / Rotator structs lay them out.
struct Vec3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
};

// An array property's 16 bytes: element pointer, count, capacity.
struct ScriptArray {
  void* data;
  std::int32_t num;
  std::int32_t max;
};
static_assert(sizeof(ScriptArray) == 16);

// The 136-byte hit result as the HitResult struct lays it out. Where the game keeps weak
// references, the stand-in keeps plain object pointers: a hit result lives for one call.
struct HitResultData {
  std::int32_t faceIndex;
  float time;
  float distance;
  Vec3 location;
  Vec3 impactPoint;
  Vec3 normal;
  Vec3 impactNormal;
  Vec3 traceStart;
  Vec3 traceEnd;
  float penetrationDepth;
  std::int32_t item;
  std::uint8_t elementIndex;
  std::uint8_t flags; // 0x01 blocking hit, 0x02 started penetrating
  std::uint8_t padding[2];
  engine::Object* physMaterial;
  engine::Object* actor;
  engine::Object* component;
  engine::Name boneName;
  engine::Name myBoneName;
};
static_assert(sizeof(HitResultData) == 136 && offsetof(HitResultData, traceEnd) == 72 &&
              offsetof(HitResultData, flags) == 93 && offsetof(HitResultData, physMaterial) == 96 &&
              offsetof(HitResultData, component) == 112 && offsetof(HitResultData, myBoneName) == 128);

// The 48-byte transform as the Transform struct lays it out.
struct TransformData {
  float rotation[4] = {0, 0, 0, 1};
  Vec3 translation;
  float padding1 = 0;
  Vec3 scale{1, 1, 1};
  float padding2 = 0;
};
static_assert(sizeof(TransformData) == 48 && offsetof(TransformData, translation) == 16 &&
              offsetof(TransformData, scale) == 32);

namespace places {

// ---- Actor ---------------------------------------------------------------------------------
// Seconds the actor has left after SetLifeSpan (0: lives until destroyed), and the world time
// at which the span was set; the game loop expires actors from these two.
inline constexpr std::int32_t kActorLifeSpan = 48;
inline constexpr std::int32_t kActorLifeSpanSetAt = 52;

// ---- SceneComponent ------------------------------------------------------------------------
// Bounds as the world sees them: origin, box extent, sphere radius (28 bytes). A building's
// chunk keeps its box here; GetComponentBounds answers from it.
inline constexpr std::int32_t kBoundsOrigin = 256;
inline constexpr std::int32_t kBoundsExtent = 268;
inline constexpr std::int32_t kBoundsRadius = 280;
inline constexpr std::int32_t kVisible = 288;  // byte, 1 = visible
inline constexpr std::int32_t kMobility = 289; // byte, the last SetMobility value
// The component-to-world transform, 48 bytes in the Transform struct's layout: rotation
// quaternion (x, y, z, w), translation at +16, scale at +32.
inline constexpr std::int32_t kComponentToWorld = 448;

// ---- PrimitiveComponent --------------------------------------------------------------------
inline constexpr std::int32_t kSimulatePhysics = 600;  // byte
inline constexpr std::int32_t kCollisionEnabled = 601; // byte, the last SetCollisionEnabled value
inline constexpr std::int32_t kCollisionResponses = 608; // 32 bytes, one response per channel
inline constexpr std::int32_t kCollisionProfile = 640;   // Name
// Impulses received since the physics step last consumed them (linear in cm/s·kg or, with
// bVelChange, cm/s; angular in degrees), summed; the step clears them.
inline constexpr std::int32_t kPendingImpulse = 648;
inline constexpr std::int32_t kPendingAngularImpulse = 660;
inline constexpr std::int32_t kPendingVelChange = 672; // byte, the last bVelChange

// ---- ParticleSystemComponent ---------------------------------------------------------------
inline constexpr std::int32_t kColorParameterName = 1048; // Name of the last colour parameter set
inline constexpr std::int32_t kColorParameterValue = 1056; // its LinearColor (16 bytes)
inline constexpr std::int32_t kEmitterStartedAt = 1072;    // float, world time it began to play

// ---- PlayerCameraManager -------------------------------------------------------------------
inline constexpr std::int32_t kCameraLocation = 1040; // Vector
inline constexpr std::int32_t kCameraRotation = 1052; // Rotator (pitch, yaw, roll)
inline constexpr std::int32_t kCameraFov = 1064;      // float, degrees

// ---- MaterialInterface ---------------------------------------------------------------------
// The colour a part material shows, as the Color struct holds it (0: a material of no one colour).
inline constexpr std::int32_t kMaterialColour = 48;

// ---- StaticMesh ----------------------------------------------------------------------------
inline constexpr std::int32_t kMeshExtent = 64; // Vector: half size of the mesh at scale 1

// ---- DataTable -----------------------------------------------------------------------------
// The row map: element array, count, capacity, first free element (-1: none), free elements.
inline constexpr std::int32_t kRowMapElements = 48;
inline constexpr std::int32_t kRowMapCount = 56;
inline constexpr std::int32_t kRowMapCapacity = 60;
inline constexpr std::int32_t kRowMapFirstFree = 96;
inline constexpr std::int32_t kRowMapFreeCount = 100;

// ---- yVoxelBuilding ------------------------------------------------------------------------
inline constexpr std::int32_t kBuildingParamCopy = 1816;    // its own yBuildingParam row
inline constexpr std::int32_t kBuildingParamCopyMax = 144;  // room up to MeshPart
inline constexpr std::int32_t kBuildingDebrisLifetime = 2056; // float seconds
inline constexpr std::int32_t kBuildingBrokenByOthers = 2152; // byte, set when someone else broke a chunk

// ---- yVoxelStaticMeshComponent -------------------------------------------------------------
inline constexpr std::int32_t kChunkDestroyed = 1164; // byte, 0 or 1

// ---- yCDestructionBase ---------------------------------------------------------------------
inline constexpr std::int32_t kDestructionParamCopy = 648; // its own yStDestructionParam row
inline constexpr std::int32_t kDestructionParamCopyMax = 112;
inline constexpr std::int32_t kPropHitPoints = 1580; // float, current hit points

} // namespace places

// Raw access to an object's bytes at an offset, for the places above and for reflected
// properties whose offset the caller has looked up.
template <class T>
T readAt(const void* object, std::int32_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(object) + offset, sizeof(T));
  return value;
}

template <class T>
void writeAt(void* object, std::int32_t offset, const T& value) {
  std::memcpy(static_cast<std::uint8_t*>(object) + offset, &value, sizeof(T));
}

inline std::uint8_t* bytesAt(void* object, std::int32_t offset) { return static_cast<std::uint8_t*>(object) + offset; }

} // namespace sim::game
