/*
 * Wraps each game function the engine calls in a GameCall built from the binding's handle:
 * arguments are set by index, the call is run on an object, and the result or outputs are read
 * back, with any failing step making the wrapper return false. Damage takes two calls, a hit
 * result made first and then passed to DamagePart, while BreakApart skips GameCall and calls the
 * bound native routine directly.
 */
#include "destruction/game_calls.h"

#include <array>
#include <cstdint>

namespace rubble::game {

namespace {

static_assert(sizeof(Vec3) == 12, "vectors cross into the game as three floats");

using F = GameFunction;
using HitResultBytes = std::array<std::uint8_t, 136>;

// The game's BreakApart(building, mask) as the verified code has it.
using BreakApartFn = void (*)(void* building, std::uint32_t mask);

// A game bool comes back as one byte.
bool contextBool(const FunctionHandle& fn, host::Object* context, bool& out) {
  GameCall call(fn);
  std::uint8_t value = 0;
  // Short-circuiting skips reading the result when the run fails; out is written only on success.
  if (!call.arg(0, context).run(context) || !call.result(value))
    return false;
  out = value != 0;
  return true;
}

bool makeHitResult(const Binding& b, host::Object* building, host::Object* component, Vec3 point,
                   HitResultBytes& hit) {
  GameCall call(b.fn(F::MakeHitResult));
  const Vec3 up{0.0f, 0.0f, 1.0f};
  // The location, impact point and both trace ends are the same point, so the hit has no length.
  call.arg(0, std::uint8_t{1}) // bBlockingHit
      .arg(1, std::uint8_t{0})
      .arg(2, 0.0f)
      .arg(3, 0.0f)
      .arg(4, point) // Location
      .arg(5, point) // ImpactPoint
      .arg(6, up)    // Normal
      .arg(7, up)    // ImpactNormal
      .arg(8, static_cast<host::Object*>(nullptr))
      .arg(9, building)
      .arg(10, component)
      .arg(11, host::Name{})
      .arg(12, std::int32_t{0})
      .arg(13, std::int32_t{-1}) // FaceIndex
      .arg(14, point)            // TraceStart
      .arg(15, point);           // TraceEnd
  // The call runs with no object; hit receives the result block.
  return call.run(nullptr) && call.result(hit);
}

} // namespace

bool callGetTimeSeconds(const Binding& b, host::Object* context, float& seconds) {
  GameCall call(b.fn(F::GetTimeSeconds));
  return call.arg(0, context).run(context) && call.result(seconds);
}

bool callReadCamera(const Binding& b, host::Object* context, CameraReading& out) {
  GameCall getManager(b.fn(F::GetPlayerCameraManager));
  host::Object* manager = nullptr;
  // Player index 0; a null manager ends the reading.
  if (!getManager.arg(0, context).arg(1, std::int32_t{0}).run(context) || !getManager.result(manager) ||
      manager == nullptr)
    return false;
  GameCall location(b.fn(F::GetCameraLocation));
  GameCall rotation(b.fn(F::GetCameraRotation));
  GameCall fov(b.fn(F::GetFOVAngle));
  // Each step runs only after the previous one succeeded, so on false out may already hold some
  // fields.
  return location.run(manager) && location.result(out.location) && rotation.run(manager) &&
         rotation.result(out.rotation) && fov.run(manager) && fov.result(out.fov);
}

bool callGetComponentBounds(const Binding& b, host::Object* component, Vec3& origin, Vec3& extent) {
  GameCall call(b.fn(F::GetComponentBounds));
  // Origin and extent come from output parameters 1 and 2.
  return call.arg(0, component).run(nullptr) && call.output(1, origin) && call.output(2, extent);
}

bool callIsStandalone(const Binding& b, host::Object* context, bool& out) {
  return contextBool(b.fn(F::IsStandalone), context, out);
}

bool callIsServer(const Binding& b, host::Object* context, bool& out) {
  return contextBool(b.fn(F::IsServer), context, out);
}

bool callDamagePart(const Binding& b, host::Object* building, host::Object* component, Vec3 point, float damage) {
  HitResultBytes hit{};
  if (!makeHitResult(b, building, component, point, hit))
    return false;
  GameCall call(b.fn(F::DamagePart));
  // The damage runs on the building with the hit result built above; no call happens if that
  // failed.
  return call.arg(0, damage).arg(1, hit).run(building);
}

bool callDestroyAllWithEffect(const Binding& b, host::Object* building) {
  GameCall call(b.fn(F::DestroyAllWithEffect));
  return call.arg(0, std::uint8_t{1}).run(building);
}

bool callBreakApart(const Binding& b, host::Object* building) {
  // Requires the verified native routine, a building and a usable RootBroken field, whose mask is
  // passed on.
  if (b.breakApart == nullptr || building == nullptr || !b.building.rootBroken.usable())
    return false;
  const auto breakApart = reinterpret_cast<BreakApartFn>(const_cast<void*>(b.breakApart));
  breakApart(building, b.building.rootBroken.mask);
  return true;
}

} // namespace rubble::game
