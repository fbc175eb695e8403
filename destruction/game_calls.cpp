#include "destruction/game_calls.h"

#include <array>

namespace rubble::game {

namespace {

static_assert(sizeof(Vec3) == 12, "vectors cross into the game as three floats");

using F = GameFunction;
constexpr std::size_t kHitResultBytes = 136;
using HitResultBytes = std::array<std::uint8_t, kHitResultBytes>;

// The game's BreakApart(building, mask) as the verified code has it.
using BreakApartFn = void (*)(void* building, std::uint32_t mask);

} // namespace

bool callGetTimeSeconds(const Binding& b, host::Object* context, float& seconds) {
  const FunctionHandle& fn = b.fn(F::GetTimeSeconds);
  CallBlock block;
  if (!callBound(fn, context, block, [&](CallBlock& k) { putArgument(k, fn, 0, context); }))
    return false;
  return readResult(block, fn, seconds);
}

bool callReadCamera(const Binding& b, host::Object* context, CameraReading& out) {
  const FunctionHandle& getManager = b.fn(F::GetPlayerCameraManager);
  CallBlock block;
  host::Object* manager = nullptr;
  if (!callBound(getManager, context, block, [&](CallBlock& k) {
        putArgument(k, getManager, 0, context);
        putArgument(k, getManager, 1, std::int32_t{0});
      }) ||
      !readResult(block, getManager, manager) || manager == nullptr)
    return false;
  auto read = [&](F f, auto& value) {
    const FunctionHandle& fn = b.fn(f);
    return callBound(fn, manager, block, [](CallBlock&) {}) && readResult(block, fn, value);
  };
  return read(F::GetCameraLocation, out.location) && read(F::GetCameraRotation, out.rotation) &&
         read(F::GetFOVAngle, out.fov);
}

bool callGetComponentBounds(const Binding& b, host::Object* component, Vec3& origin, Vec3& extent) {
  const FunctionHandle& fn = b.fn(F::GetComponentBounds);
  CallBlock block;
  if (!callBound(fn, nullptr, block, [&](CallBlock& k) { putArgument(k, fn, 0, component); }))
    return false;
  if (fn.parameter(1) < 0 || fn.parameter(2) < 0)
    return false;
  origin = block.get<Vec3>(fn.parameter(1));
  extent = block.get<Vec3>(fn.parameter(2));
  return true;
}

namespace {

bool callContextBool(const FunctionHandle& fn, host::Object* context, bool& out) {
  CallBlock block;
  if (!callBound(fn, context, block, [&](CallBlock& k) { putArgument(k, fn, 0, context); }))
    return false;
  std::uint8_t value = 0;
  if (!readResult(block, fn, value))
    return false;
  out = value != 0;
  return true;
}

bool callMakeHitResult(const Binding& b, host::Object* building, host::Object* component, Vec3 point,
                       HitResultBytes& hit) {
  const FunctionHandle& fn = b.fn(F::MakeHitResult);
  CallBlock block;
  const bool ran = callBound(fn, nullptr, block, [&](CallBlock& k) {
    putArgument(k, fn, 0, std::uint8_t{1}); // bBlockingHit
    for (int i : {4, 5, 14, 15})           // Location, ImpactPoint, TraceStart, TraceEnd
      putArgument(k, fn, i, point);
    for (int i : {6, 7}) // Normal, ImpactNormal: straight up
      putArgument(k, fn, i, Vec3{0.0f, 0.0f, 1.0f});
    putArgument(k, fn, 9, building);
    putArgument(k, fn, 10, component);
    putArgument(k, fn, 13, std::int32_t{-1}); // FaceIndex
  });
  return ran && readResult(block, fn, hit);
}

} // namespace

bool callIsStandalone(const Binding& b, host::Object* context, bool& out) {
  return callContextBool(b.fn(F::IsStandalone), context, out);
}

bool callIsServer(const Binding& b, host::Object* context, bool& out) {
  return callContextBool(b.fn(F::IsServer), context, out);
}

bool callDamagePart(const Binding& b, host::Object* building, host::Object* component, Vec3 point, float damage) {
  HitResultBytes hit{};
  if (!callMakeHitResult(b, building, component, point, hit))
    return false;
  const FunctionHandle& fn = b.fn(F::DamagePart);
  CallBlock block;
  return callBound(fn, building, block, [&](CallBlock& k) {
    putArgument(k, fn, 0, damage);
    putArgument(k, fn, 1, hit);
  });
}

bool callDestroyAllWithEffect(const Binding& b, host::Object* building) {
  const FunctionHandle& fn = b.fn(F::DestroyAllWithEffect);
  CallBlock block;
  return callBound(fn, building, block, [&](CallBlock& k) { putArgument(k, fn, 0, std::uint8_t{1}); });
}

bool callBreakApart(const Binding& b, host::Object* building) {
  if (b.breakApart == nullptr || building == nullptr || !b.building.rootBroken.usable())
    return false;
  const auto breakApart = reinterpret_cast<BreakApartFn>(const_cast<void*>(b.breakApart));
  breakApart(building, b.building.rootBroken.mask);
  return true;
}

} // namespace rubble::game
