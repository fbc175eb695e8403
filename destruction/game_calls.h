#pragma once
// The engine's calls into the game, each through its bound function and the binding's GameCall:
// a function the binding left unbound is never called and its block never filled; the call reports
// false and the feature that needed it goes without.
//
// Game thread. Units are the engine's: centimetres, degrees, seconds.

#include "destruction/world_model.h"
#include "game/binding.h"

namespace rubble::game {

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
// A blocking hit at `point` on `component` of `building`, facing up (MakeHitResult), then
// DamagePart with it on the building.
[[nodiscard]] bool callDamagePart(const Binding& b, host::Object* building, host::Object* component, Vec3 point,
                                  float damage);
// DestroyAllWithEffect with its effect.
[[nodiscard]] bool callDestroyAllWithEffect(const Binding& b, host::Object* building);
// The game's native BreakApart with the RootBroken bit mask; false without the verified routine.
[[nodiscard]] bool callBreakApart(const Binding& b, host::Object* building);

} // namespace rubble::game
