#pragma once
// Blast spread: which neighbouring chunks a strong hit reaches and how hard.
//
// Plain data in, plain data out: the caller (the watch visit) gathers the building's chunk boxes and
// eligibility flags into reused scratch arrays and turns each BlastHit into a queued damage action.

#include <cstdint>
#include <span>
#include <vector>

#include "destruction/rules/box.h"

namespace rubble::destruction {

// Values are those of round(BlastShape) and round(BlastFalloff).
enum class BlastShape : int { Sphere = 0, Box = 1, VerticalColumn = 2, HorizontalSlab = 3 };
enum class BlastFalloff : int { Constant = 0, Linear = 1, Smooth = 2, InverseSquare = 3 };

struct BlastParams {
  BlastShape shape = BlastShape::Sphere;
  BlastFalloff falloff = BlastFalloff::Linear;
  float radius = 0.0f;   // cm (BlastRadius x 100)
  float strength = 0.0f; // share of the hit (BlastStrength)
  int maxChunks = 0;     // round(BlastMaxChunks)
};

struct BlastHit {
  std::int32_t chunk = -1;
  float damage = 0.0f;   // hit points
  float distance = 0.0f; // cm, by the blast's shape
};

// The blast travels 60 m per second: a neighbour at distance d is reached d / kBlastSpeed later.
inline constexpr float kBlastSpeed = 6000.0f;
inline double blastDelay(float distance) { return static_cast<double>(distance) / kBlastSpeed; }

// Whether a hit that took `hitDamage` hit points spreads, for a chunk whose full hit points (after
// toughness) are `effectiveMaxHp`; `minHit` is the BlastMinHit share.
bool blastQualifies(float hitDamage, float effectiveMaxHp, float minHit);

// Damage factor at v = distance / radius (0 at the centre, 1 at the edge); 0 for an unknown falloff.
float blastFalloffFactor(BlastFalloff falloff, float v);

// Distance from the centre to a box by the blast's shape; negative for an unknown shape.
float blastShapeDistance(BlastShape shape, const Vec3& gap);

// Fills `hits` (cleared first, capacity kept) with the eligible chunks other than `hitIndex` whose
// valid box lies within the radius of `centre` and that the falloff leaves some damage for, nearest
// first (ties by lower index), cut to params.maxChunks; empty for an unknown shape. Chunks past the end of `eligible` count as not eligible. Game thread, no
// allocation once `hits` has grown to the building's size.
void findBlastTargets(std::span<const Box> boxes, std::span<const std::uint8_t> eligible, int hitIndex,
                      const Vec3& centre, float hitDamage, const BlastParams& params, std::vector<BlastHit>& hits);

} // namespace rubble::destruction
