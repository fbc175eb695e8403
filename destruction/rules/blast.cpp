/*
 * Picks the chunks a strong hit spreads to: findBlastTargets turns each eligible chunk's gap from
 * the centre into a shape distance, scales it to 0..1 of the radius, weights the strength-scaled
 * hit by the falloff and passes the list and chunk cap to keepNearest.
 */
#include "destruction/rules/blast.h"

#include <algorithm>
#include <cmath>

#include "destruction/rules/nearest_first.h"

namespace rubble::destruction {

bool blastQualifies(float hitDamage, float effectiveMaxHp, float minHit) {
  if (!(hitDamage > 0.0f) || !std::isfinite(hitDamage)) return false;
  // Needs a positive finite hit; e.g. 30 against 100 effective hit points with minHit 0.25
  // spreads, since 30 >= 25.
  if (effectiveMaxHp > 0.0f) return hitDamage >= effectiveMaxHp * minHit;
  // Without positive max hit points (zero or NaN), only a non-positive minHit lets the hit spread.
  return minHit <= 0.0f;
}

float blastFalloffFactor(BlastFalloff falloff, float v) {
  switch (falloff) {
  case BlastFalloff::Constant: return 1.0f;
  case BlastFalloff::Linear: return 1.0f - v;
  case BlastFalloff::Smooth: return 1.0f - v * v * (3.0f - 2.0f * v);
  // Rescaled to run from 1 at v = 0 to 0 at v = 1; v = 0.5 gives 1 / 3.25 = 0.308, which becomes
  // 0.231.
  case BlastFalloff::InverseSquare: return std::clamp((1.0f / (9.0f * v * v + 1.0f) - 0.1f) / 0.9f, 0.0f, 1.0f);
  }
  return 0.0f;
}

float blastShapeDistance(BlastShape shape, const Vec3& g) {
  switch (shape) {
  case BlastShape::Sphere: return length(g);
  case BlastShape::Box: return std::max(std::max(g.x, g.y), g.z);
  case BlastShape::VerticalColumn: {
    const float z = g.z / 3.0f; // reaches three times as far up and down
    return std::sqrt(g.x * g.x + g.y * g.y + z * z);
  }
  case BlastShape::HorizontalSlab: {
    const float z = g.z * 3.0f; // reaches a third as far up and down
    return std::sqrt(g.x * g.x + g.y * g.y + z * z);
  }
  }
  return -1.0f;
}

void findBlastTargets(std::span<const Box> boxes, std::span<const std::uint8_t> eligible, int hitIndex,
                      const Vec3& centre, float hitDamage, const BlastParams& params, std::vector<BlastHit>& hits) {
  hits.clear();
  if (!(hitDamage > 0.0f) || !(params.radius > 0.0f) || !(params.strength > 0.0f) || params.maxChunks <= 0) return;
  // Probes with a zero gap: only an unknown shape answers negative.
  if (blastShapeDistance(params.shape, {}) < 0.0f) return;

  const float scaledHit = params.strength * hitDamage;
  const std::size_t count = std::min(boxes.size(), eligible.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (!eligible[i] || static_cast<int>(i) == hitIndex) continue;
    const Box& box = boxes[i];
    if (!isValid(box)) continue;
    const float d = blastShapeDistance(params.shape, gapToBox(centre, box));
    if (!(d <= params.radius)) continue;
    const float v = std::clamp(d / params.radius, 0.0f, 1.0f);
    const float damage = scaledHit * blastFalloffFactor(params.falloff, v);
    // Every falloff except Constant gives 0 at v = 1, so those chunks lying exactly at the radius
    // are left out.
    if (damage > 0.0f) hits.push_back({static_cast<std::int32_t>(i), damage, d});
  }

  keepNearest(hits, static_cast<std::size_t>(params.maxChunks));
}

} // namespace rubble::destruction
