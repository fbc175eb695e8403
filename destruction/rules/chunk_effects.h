#pragma once
// What a lost chunk shows: whether it falls as a physics copy, which way and how hard the copy is
// pushed, and the colour its burst takes. Plain numbers in and out; the engine feeds them from its
// records and the camera.

#include "destruction/rules/action_queue.h"
#include "destruction/rules/box.h"

#include <cstdint>

namespace rubble::destruction {

// round(ChunkPhysics).
enum class ChunkPhysicsMode : std::int32_t { Off = 0, StructureOnly = 1, StructureAndBlast = 2, EveryChunk = 3 };

// A physics copy is wanted for this cause in this mode: structural failures from mode 1 on, blast
// and chain reactions from mode 2, the game's own breaks only in mode 3.
bool physicsCopyWanted(std::int32_t mode, LossCause cause);

// Every component at most 1e-4 in size: too short to have a direction.
bool nearlyZero(const Vec3& v);
// v at length 1; the zero vector for one that is nearly zero.
Vec3 normalised(const Vec3& v);

// The direction a copy flies off in and its base speed (cm/s) before the random spread, the
// ChunkImpulse setting and the push scale. `chunk` is the centre of the chunk's box, `origin` where
// the force came from, `buildingCentre` the centre of the building's bounds (structural failures
// fall outward from the middle).
struct Push {
  Vec3 direction;
  float baseSpeed = 0.0f;
};
Push pushFor(LossCause cause, Vec3 chunk, Vec3 origin, Vec3 buildingCentre);

// The push scale as it acts: negative gives no push, more than 2 acts as 2.
float clampPushScale(float scale);

// A colour as the game's Color struct holds it (bytes blue, green, red, alpha from the low byte)
// as the linear colour a particle parameter takes: sRGB decoded for red, green and blue.
struct LinearColour {
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};
LinearColour linearColour(std::uint32_t bgra);

} // namespace rubble::destruction
