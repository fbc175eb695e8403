/*
 * Wraps each game function that the destruction engine calls in a typed C++ function. Each wrapper
 * builds a GameCall from the binding's entry for that function, sets the arguments by position,
 * runs it on the target object and, where the game returns a value, reads it back. A wrapper
 * succeeds only when both the run and the result read succeed, and the pointer-returning ones give
 * null otherwise. Spawning takes two calls in order: callBeginDeferredSpawn, then
 * callFinishSpawning with the same transform.
 */
#include "destruction/effect_calls.h"

#include <cmath>

namespace rubble::game {

namespace {

using F = GameFunction;

// callSetColorParameter passes the colour as one argument, so its size must match what the game
// reads at that position.
static_assert(sizeof(destruction::LinearColour) == 16, "a linear colour crosses into the game as four floats");

// No bone: the whole body.
constexpr host::Name kNoBone{};

// Shared by the setters whose only argument is one byte (mobility, collision enabled, simulate
// physics); callers cast their enum or bool to uint8 first.
bool componentCall(const Binding& b, F f, host::Object* component, std::uint8_t value) {
  GameCall call(b.fn(f));
  return call.arg(0, value).run(component);
}

// Argument 1 is the empty bone name, so the whole body is pushed, and argument 2 is a byte set to
// 1.
bool impulse(const Binding& b, F f, host::Object* component, Vec3 value) {
  GameCall call(b.fn(f));
  return call.arg(0, value).arg(1, kNoBone).arg(2, std::uint8_t{1}).run(component);
}

} // namespace

// Covers the four quaternion components, translation and scale, but not the two padding floats, so
// padding never fails a transform.
bool finiteTransform(const Transform& t) {
  const float* values[] = {t.rotation,         t.rotation + 1,     t.rotation + 2, t.rotation + 3,
                           &t.translation.x,   &t.translation.y,   &t.translation.z,
                           &t.scale.x,         &t.scale.y,         &t.scale.z};
  for (const float* v : values)
    if (!std::isfinite(*v))
      return false;
  return true;
}

bool callGetComponentToWorld(const Binding& b, host::Object* component, Transform& out) {
  GameCall call(b.fn(F::K2_GetComponentToWorld));
  // If run fails, result is never called and out keeps whatever the caller put in, so callers must
  // check the return value first.
  return call.run(component) && call.result(out);
}

host::Object* callBeginDeferredSpawn(const Binding& b, host::Object* context, host::Class* actorClass,
                                     const Transform& at) {
  GameCall call(b.fn(F::BeginDeferredActorSpawnFromClass));
  host::Object* actor = nullptr;
  // context is both the first argument and the object the call runs on, and argument 4 is a null
  // object.
  const bool ok = call.arg(0, context)
                      .arg(1, actorClass)
                      .arg(2, at)
                      .arg(3, kSpawnAlways)
                      .arg(4, static_cast<host::Object*>(nullptr))
                      .run(context) &&
                  call.result(actor);
  return ok ? actor : nullptr;
}

bool callFinishSpawning(const Binding& b, host::Object* actor, const Transform& at) {
  GameCall call(b.fn(F::FinishSpawningActor));
  host::Object* finished = nullptr;
  // A run that hands back null or another object counts as failure, even though the call itself
  // ran.
  return call.arg(0, actor).arg(1, at).run(actor) && call.result(finished) && finished == actor;
}

bool callSetMobility(const Binding& b, host::Object* component, Mobility mobility) {
  return componentCall(b, F::SetMobility, component, static_cast<std::uint8_t>(mobility));
}

bool callSetStaticMesh(const Binding& b, host::Object* component, host::Object* mesh) {
  GameCall call(b.fn(F::SetStaticMesh));
  return call.arg(0, mesh).run(component);
}

bool callSetMaterial(const Binding& b, host::Object* component, std::int32_t index, host::Object* material) {
  GameCall call(b.fn(F::SetMaterial));
  return call.arg(0, index).arg(1, material).run(component);
}

bool callSetCollisionProfileName(const Binding& b, host::Object* component, host::Name profile) {
  GameCall call(b.fn(F::SetCollisionProfileName));
  return call.arg(0, profile).run(component);
}

bool callSetCollisionResponseToChannel(const Binding& b, host::Object* component, std::uint8_t channel,
                                       CollisionResponse response) {
  GameCall call(b.fn(F::SetCollisionResponseToChannel));
  return call.arg(0, channel).arg(1, static_cast<std::uint8_t>(response)).run(component);
}

bool callSetCollisionEnabled(const Binding& b, host::Object* component, CollisionEnabled type) {
  return componentCall(b, F::SetCollisionEnabled, component, static_cast<std::uint8_t>(type));
}

bool callSetSimulatePhysics(const Binding& b, host::Object* component, bool simulate) {
  return componentCall(b, F::SetSimulatePhysics, component, simulate ? 1 : 0);
}

bool callAddImpulse(const Binding& b, host::Object* component, Vec3 value) {
  return impulse(b, F::AddImpulse, component, value);
}

bool callAddAngularImpulseInDegrees(const Binding& b, host::Object* component, Vec3 value) {
  return impulse(b, F::AddAngularImpulseInDegrees, component, value);
}

bool callSetVisibility(const Binding& b, host::Object* component, bool visible, bool propagate) {
  GameCall call(b.fn(F::SetVisibility));
  // The booleans go in as explicit bytes, 1 or 0, in the same way as the one-byte setters.
  return call.arg(0, std::uint8_t{visible ? std::uint8_t{1} : std::uint8_t{0}})
      .arg(1, std::uint8_t{propagate ? std::uint8_t{1} : std::uint8_t{0}})
      .run(component);
}

bool callSetLifeSpan(const Binding& b, host::Object* actor, float seconds) {
  GameCall call(b.fn(F::SetLifeSpan));
  return call.arg(0, seconds).run(actor);
}

bool callDestroyActor(const Binding& b, host::Object* actor) {
  GameCall call(b.fn(F::K2_DestroyActor));
  return call.run(actor);
}

host::Object* callSpawnEmitterAtLocation(const Binding& b, host::Object* context, host::Object* effect, Vec3 location,
                                         float scale) {
  GameCall call(b.fn(F::SpawnEmitterAtLocation));
  host::Object* component = nullptr;
  // The scale is uniform: scale 2 becomes (2, 2, 2), while the rotation stays zero.
  const bool ok = call.arg(0, context)
                      .arg(1, effect)
                      .arg(2, location)
                      .arg(3, Vec3{})                 // Rotation
                      .arg(4, Vec3{scale, scale, scale})
                      .arg(5, std::uint8_t{1})        // bAutoDestroy
                      .arg(6, std::uint8_t{0})        // PoolingMethod None
                      .arg(7, std::uint8_t{1})        // bAutoActivateSystem
                      .run(context) &&
                  call.result(component);
  return ok ? component : nullptr;
}

bool callSetColorParameter(const Binding& b, host::Object* component, host::Name name,
                           destruction::LinearColour colour) {
  GameCall call(b.fn(F::SetColorParameter));
  return call.arg(0, name).arg(1, colour).run(component);
}

} // namespace rubble::game
