#pragma once
// The engine's calls into the game for physics chunks and bursts: spawning a static mesh actor in
// two steps, dressing and launching its mesh, giving it a life span, hiding the chunk it replaces,
// and spawning a coloured particle effect. Each goes through its bound function; an unbound one is
// never called and reports false.
//
// Game thread. Units are the engine's: centimetres, degrees, seconds.

#include "destruction/rules/chunk_effects.h"
#include "destruction/world_model.h"
#include "game/binding.h"

#include <cstdint>

namespace rubble::game {

// A transform as the engine's Transform struct lays it out (48 bytes).
struct Transform {
  float rotation[4] = {0.0f, 0.0f, 0.0f, 1.0f}; // quaternion x, y, z, w
  Vec3 translation;
  float padding1 = 0.0f;
  Vec3 scale{1.0f, 1.0f, 1.0f};
  float padding2 = 0.0f;
};
static_assert(sizeof(Transform) == 48);

// Every number of the transform is finite.
bool finiteTransform(const Transform& t);

// Engine enumerations the calls take.
enum class Mobility : std::uint8_t { Static = 0, Stationary = 1, Movable = 2 };
enum class CollisionEnabled : std::uint8_t { NoCollision = 0, QueryOnly = 1, PhysicsOnly = 2, QueryAndPhysics = 3 };
enum class CollisionResponse : std::uint8_t { Ignore = 0, Overlap = 1, Block = 2 };
inline constexpr std::uint8_t kSpawnAlways = 1; // ESpawnActorCollisionHandlingMethod::AlwaysSpawn

[[nodiscard]] bool callGetComponentToWorld(const Binding& b, host::Object* component, Transform& out);
// First half of a deferred spawn: the actor exists but has not begun play. Null on failure.
[[nodiscard]] host::Object* callBeginDeferredSpawn(const Binding& b, host::Object* context, host::Class* actorClass,
                                                   const Transform& at);
[[nodiscard]] bool callFinishSpawning(const Binding& b, host::Object* actor, const Transform& at);

[[nodiscard]] bool callSetMobility(const Binding& b, host::Object* component, Mobility mobility);
[[nodiscard]] bool callSetStaticMesh(const Binding& b, host::Object* component, host::Object* mesh);
[[nodiscard]] bool callSetMaterial(const Binding& b, host::Object* component, std::int32_t index, host::Object* material);
[[nodiscard]] bool callSetCollisionProfileName(const Binding& b, host::Object* component, host::Name profile);
[[nodiscard]] bool callSetCollisionResponseToChannel(const Binding& b, host::Object* component, std::uint8_t channel,
                                                     CollisionResponse response);
[[nodiscard]] bool callSetCollisionEnabled(const Binding& b, host::Object* component, CollisionEnabled type);
[[nodiscard]] bool callSetSimulatePhysics(const Binding& b, host::Object* component, bool simulate);
// Impulses with velocity change: the mass of the copy does not matter.
[[nodiscard]] bool callAddImpulse(const Binding& b, host::Object* component, Vec3 impulse);
[[nodiscard]] bool callAddAngularImpulseInDegrees(const Binding& b, host::Object* component, Vec3 impulse);
[[nodiscard]] bool callSetVisibility(const Binding& b, host::Object* component, bool visible, bool propagate);
[[nodiscard]] bool callSetLifeSpan(const Binding& b, host::Object* actor, float seconds);
[[nodiscard]] bool callDestroyActor(const Binding& b, host::Object* actor);

// The effect at `location`, unrotated, auto-destroyed when played out; null on failure.
[[nodiscard]] host::Object* callSpawnEmitterAtLocation(const Binding& b, host::Object* context, host::Object* effect,
                                                       Vec3 location, float scale);
[[nodiscard]] bool callSetColorParameter(const Binding& b, host::Object* component, host::Name name,
                                         destruction::LinearColour colour);

} // namespace rubble::game
