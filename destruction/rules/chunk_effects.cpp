#include "destruction/rules/chunk_effects.h"

#include <algorithm>
#include <cmath>

namespace rubble::destruction {

namespace {

constexpr float kNearlyZero = 1e-4f;

// Base speeds (cm/s) by cause: a blast throws hardest, a part that just lost its support barely
// leaves the building.
constexpr float kBlastSpeed = 800.0f;
constexpr float kChainSpeed = 500.0f;
constexpr float kStructuralSpeed = 250.0f;
constexpr float kGameBreakSpeed = 450.0f;

constexpr float kMaxPushScale = 2.0f;

Vec3 horizontal(Vec3 v) { return {v.x, v.y, 0.0f}; }
Vec3 minus(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

float srgbToLinear(std::uint32_t byte) {
  const float c = static_cast<float>(byte & 0xFFu) / 255.0f;
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

} // namespace

bool physicsCopyWanted(std::int32_t mode, LossCause cause) {
  switch (cause) {
  case LossCause::StructuralFailure: return mode >= 1;
  case LossCause::BlastSpread:
  case LossCause::ChainReaction: return mode >= 2;
  case LossCause::GameBreak: return mode == 3;
  }
  return false;
}

bool nearlyZero(const Vec3& v) {
  return std::fabs(v.x) <= kNearlyZero && std::fabs(v.y) <= kNearlyZero && std::fabs(v.z) <= kNearlyZero;
}

Vec3 normalised(const Vec3& v) {
  if (nearlyZero(v))
    return {};
  const float n = length(v);
  return {v.x / n, v.y / n, v.z / n};
}

Push pushFor(LossCause cause, Vec3 chunk, Vec3 origin, Vec3 buildingCentre) {
  const Vec3 away = minus(chunk, origin);
  switch (cause) {
  case LossCause::BlastSpread: {
    // Out of the blast and a little up; straight up for the chunk the blast sat in.
    const Vec3 u = normalised(away);
    return {normalised({u.x, u.y, u.z + 0.3f}), kBlastSpeed};
  }
  case LossCause::ChainReaction: {
    // The shockwave runs along the ground: sideways, lifted a little.
    const Vec3 h = normalised(horizontal(away));
    return {normalised({h.x, h.y, 0.35f}), kChainSpeed};
  }
  case LossCause::StructuralFailure: {
    // Outward from the building's middle and slightly down, so the part topples off the edge.
    const Vec3 h = normalised(horizontal(minus(chunk, buildingCentre)));
    return {normalised({0.8f * h.x, 0.8f * h.y, -0.2f}), kStructuralSpeed};
  }
  case LossCause::GameBreak: {
    const Vec3 u = normalised(away);
    return {normalised({u.x, u.y, u.z + 0.25f}), kGameBreakSpeed};
  }
  }
  return {};
}

float clampPushScale(float scale) { return std::min(std::max(scale, 0.0f), kMaxPushScale); }

LinearColour linearColour(std::uint32_t bgra) {
  return {srgbToLinear(bgra >> 16), srgbToLinear(bgra >> 8), srgbToLinear(bgra),
          static_cast<float>(bgra >> 24) / 255.0f};
}

} // namespace rubble::destruction
