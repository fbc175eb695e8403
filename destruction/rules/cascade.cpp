#include "destruction/rules/cascade.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rubble::destruction {

namespace {

bool hasValidBox(std::int32_t chunk, std::span<const Box> boxes) {
  return chunk >= 0 && static_cast<std::size_t>(chunk) < boxes.size() && isValid(boxes[static_cast<std::size_t>(chunk)]);
}

float nonNegative(float x) { return x > 0.0f ? x : 0.0f; }

// A bottom this share of a layer below a boundary counts as on it. Stacked floors have their
// bottoms exactly on the boundaries, and float rounding of positions and heights can leave a
// bottom a hair below one: two floors would then fall as one layer and a delay step would be
// skipped. A thousandth of a layer (0.05 cm at the smallest layer) is well above that rounding at
// any height a building stands at, and well below any offset a builder means.
constexpr float kLayerBoundaryTolerance = 1e-3f;

float layerOf(float rise, float layer) {
  return std::max(std::floor(rise / layer + kLayerBoundaryTolerance), 0.0f);
}

// Layers are as tall as the median falling chunk (the upper middle one of an even count), at least
// 50 cm, so one tall chunk among many small ones does not flatten the cascade into one layer.
float layerHeight(std::vector<float>& heights) {
  const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  return std::max(*middle, 50.0f);
}

} // namespace

void scheduleCascade(std::span<const std::int32_t> breakList, std::span<const Box> boxes, float delay, float jitter,
                     RandomGenerator& random, std::vector<float>& heights, std::vector<CascadeBreak>& schedule) {
  schedule.clear();
  heights.clear();
  float lowest = std::numeric_limits<float>::max();
  for (const std::int32_t chunk : breakList) {
    if (!hasValidBox(chunk, boxes)) continue;
    const Box& b = boxes[static_cast<std::size_t>(chunk)];
    heights.push_back(height(b));
    lowest = std::min(lowest, b.minZ);
  }
  if (heights.empty()) return;

  const float layer = layerHeight(heights);
  const float perLayer = nonNegative(delay);
  const float spread = nonNegative(jitter);
  for (const std::int32_t chunk : breakList) {
    if (!hasValidBox(chunk, boxes)) continue;
    const float rise = boxes[static_cast<std::size_t>(chunk)].minZ - lowest;
    // One draw per chunk even without jitter: the generator is shared, and every later draw of the
    // engine depends on how many came before.
    schedule.push_back({chunk, layerOf(rise, layer) * perLayer + random.uniform() * spread});
  }
  std::sort(schedule.begin(), schedule.end(), [](const CascadeBreak& a, const CascadeBreak& b) {
    return a.delay < b.delay || (a.delay == b.delay && a.chunk < b.chunk);
  });
}

} // namespace rubble::destruction
