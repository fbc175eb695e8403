#pragma once
// Chain reactions: the shockwave of a collapsing building and the chunks of a neighbour it damages.

#include <cstdint>
#include <span>
#include <vector>

#include "destruction/rules/box.h"

namespace rubble::destruction {

struct ChainHit {
  std::int32_t chunk = -1;
  float damage = 0.0f;   // hit points
  float distance = 0.0f; // cm from the collapsing building's box to the chunk's box
};

inline constexpr float kShockwaveMinRadius = 500.0f;   // cm
inline constexpr float kShockwaveMaxRadius = 15000.0f; // cm
inline constexpr float kShockwaveSpeed = 4000.0f;      // cm per second
inline constexpr float kShockwaveMaxExtraDelay = 0.08f; // seconds of random delay per chunk

// Reach of a collapse: the building's height times ChainRadiusScale, kept between 5 m and 150 m so
// a shed still shakes its neighbour and a tower does not flatten the district.
float shockwaveRadius(const Box& sourceBounds, float radiusScale);

// When the wave reaches a chunk `distance` cm away; `u` is one uniform draw in [0, 1).
inline double shockwaveDelay(float distance, float u) {
  return static_cast<double>(distance) / kShockwaveSpeed + static_cast<double>(u) * kShockwaveMaxExtraDelay;
}

// Fills `hits` (cleared first) with the chunks of one target building the wave damages, nearest
// first, ties by index; no cap. A chunk takes part when it is eligible, has a valid box and an
// entry in `effectiveMaxHp` (maxHp x toughness); damage fades smoothly from the full effective hit
// points x strength at the source's box to 0 at the radius.
void chainHitsFor(const Box& source, float radius, float strength, std::span<const Box> boxes,
                  std::span<const float> effectiveMaxHp, std::span<const std::uint8_t> eligible,
                  std::vector<ChainHit>& hits);

} // namespace rubble::destruction
