/*
 * Works out how far a collapsing building's shockwave reaches and which chunks of a neighbour it
 * damages, using the smooth blast falloff over box-to-box distance and leaving the ordering to
 * sortNearestFirst.
 */
#include "destruction/rules/chain_reaction.h"

#include <algorithm>

#include "destruction/rules/blast.h"
#include "destruction/rules/nearest_first.h"

namespace rubble::destruction {

float shockwaveRadius(const Box& sourceBounds, float radiusScale) {
  const float reach = height(sourceBounds) * radiusScale;
  // The negated test also sends a NaN reach to the minimum; e.g. a building 2000 cm tall at scale
  // 2 reaches 4000 cm.
  if (!(reach >= kShockwaveMinRadius)) return kShockwaveMinRadius;
  return std::min(reach, kShockwaveMaxRadius);
}

void chainHitsFor(const Box& source, float radius, float strength, std::span<const Box> boxes,
                  std::span<const float> effectiveMaxHp, std::span<const std::uint8_t> eligible,
                  std::vector<ChainHit>& hits) {
  hits.clear();
  if (!isValid(source) || !(strength > 0.0f) || !(radius > 0.0f)) return;
  // Chunks past the end of any of the three spans are skipped.
  const std::size_t count = std::min({boxes.size(), effectiveMaxHp.size(), eligible.size()});
  for (std::size_t i = 0; i < count; ++i) {
    if (!eligible[i] || !isValid(boxes[i])) continue;
    const float d = boxDistance(source, boxes[i]);
    if (!(d <= radius)) continue;
    const float w = std::min(d / radius, 1.0f);
    // The wave fades as a smooth blast does, so the two never disagree about a chunk's share.
    const float damage = effectiveMaxHp[i] * strength * blastFalloffFactor(BlastFalloff::Smooth, w);
    if (damage > 0.0f) hits.push_back({static_cast<std::int32_t>(i), damage, d});
  }
  sortNearestFirst(hits);
}

} // namespace rubble::destruction
