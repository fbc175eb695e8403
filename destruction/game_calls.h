#pragma once
// The engine's calls into the game, each through its bound function. One rule for all of them: a
// function the binding left unbound is never called and its block never filled; the call reports
// false and the feature that needed it goes without.
//
// Game thread. Units are the engine's: centimetres, degrees, seconds.

#include "destruction/world_model.h"
#include "game/binding.h"

#include <cstdint>

namespace rubble::game {

// Calls `fn` on `target` (its default object for library functions) after `fill(block)` wrote the
// arguments into a zeroed block; results stay in `block`. False, with nothing filled or run, when
// the function is not bound.
template <class Fill>
[[nodiscard]] bool callBound(const FunctionHandle& fn, host::Object* target, CallBlock& block, Fill&& fill) {
  if (!fn.bound)
    return false;
  block = CallBlock{};
  fill(block);
  return fn.call(target, block);
}

// Writes argument `i` of `fn` when the function has that parameter.
template <class T>
void putArgument(CallBlock& block, const FunctionHandle& fn, int i, const T& value) {
  if (fn.parameter(i) >= 0)
    block.put(fn.parameter(i), value);
}

// A function's return value, read only from a function that has one.
template <class T>
bool readResult(const CallBlock& block, const FunctionHandle& fn, T& out) {
  if (fn.returnOffset < 0)
    return false;
  out = block.get<T>(fn.returnOffset);
  return true;
}

struct CameraReading {
  Vec3 location;
  Vec3 rotation; // pitch, yaw, roll
  float fov = 0.0f;
};

// The world's time (GetTimeSeconds).
[[nodiscard]] bool callGetTimeSeconds(const Binding& b, host::Object* context, float& seconds);
// Player 0's camera manager, then its location, rotation and field of view.
[[nodiscard]] bool callReadCamera(const Binding& b, host::Object* context, CameraReading& out);
// A component's bounds as origin and box extent (GetComponentBounds).
[[nodiscard]] bool callGetComponentBounds(const Binding& b, host::Object* component, Vec3& origin, Vec3& extent);
// Whether the session is a standalone game / a server.
[[nodiscard]] bool callIsStandalone(const Binding& b, host::Object* context, bool& out);
[[nodiscard]] bool callIsServer(const Binding& b, host::Object* context, bool& out);
// A blocking hit at `point` on `component` of `actor`, straight down (MakeHitResult), then
// DamagePart with it on the building.
[[nodiscard]] bool callDamagePart(const Binding& b, host::Object* building, host::Object* component, Vec3 point,
                                  float damage);
// DestroyAllWithEffect with its effect.
[[nodiscard]] bool callDestroyAllWithEffect(const Binding& b, host::Object* building);
// The game's native BreakApart with the RootBroken bit mask; false without the verified routine.
[[nodiscard]] bool callBreakApart(const Binding& b, host::Object* building);

} // namespace rubble::game
