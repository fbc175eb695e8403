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
    const float index = std::max(std::floor(rise / layer), 0.0f);
    schedule.push_back({chunk, index * perLayer + random.uniform() * spread});
  }
  std::sort(schedule.begin(), schedule.end(), [](const CascadeBreak& a, const CascadeBreak& b) {
    return a.delay < b.delay || (a.delay == b.delay && a.chunk < b.chunk);
  });
}

} // namespace rubble::destruction
