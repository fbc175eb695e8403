#pragma once
// Axis-aligned boxes in engine units (centimetres) and the distances every destruction rule measures
// with them. Blast reach, shockwave reach, chunk contact and camera distance all go through the one
// per-axis gap below, so they can never disagree about when two things touch.

#include <algorithm>
#include <cmath>
#include <limits>

namespace rubble::destruction {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};

// Min x, y, z then max x, y, z: the order the game reports bounds in and records keep them in.
struct Box {
  float minX = 0.0f;
  float minY = 0.0f;
  float minZ = 0.0f;
  float maxX = 0.0f;
  float maxY = 0.0f;
  float maxZ = 0.0f;
};

// The box that any grow() replaces: min at the largest float, max at its negation.
inline constexpr Box emptyBox() {
  constexpr float big = std::numeric_limits<float>::max();
  return {big, big, big, -big, -big, -big};
}

// All six numbers finite and min not above max on each axis. Everything else (empty boxes, a
// component whose bounds came back as NaN) is ignored by every rule that measures.
inline bool isValid(const Box& b) {
  return std::isfinite(b.minX) && std::isfinite(b.minY) && std::isfinite(b.minZ) && std::isfinite(b.maxX) &&
         std::isfinite(b.maxY) && std::isfinite(b.maxZ) && b.minX <= b.maxX && b.minY <= b.maxY &&
         b.minZ <= b.maxZ;
}

inline Vec3 centre(const Box& b) {
  return {(b.minX + b.maxX) * 0.5f, (b.minY + b.maxY) * 0.5f, (b.minZ + b.maxZ) * 0.5f};
}

inline float height(const Box& b) { return b.maxZ - b.minZ; }

inline void grow(Box& into, const Box& b) {
  into.minX = std::min(into.minX, b.minX);
  into.minY = std::min(into.minY, b.minY);
  into.minZ = std::min(into.minZ, b.minZ);
  into.maxX = std::max(into.maxX, b.maxX);
  into.maxY = std::max(into.maxY, b.maxY);
  into.maxZ = std::max(into.maxZ, b.maxZ);
}

// The empty space between two intervals on one axis; 0 when they touch or overlap. A point is the
// interval [p, p], so the same gap measures point-to-box and box-to-box.
inline float axisGap(float minA, float maxA, float minB, float maxB) {
  return std::max(std::max(minA, minB) - std::min(maxA, maxB), 0.0f);
}

// Per-axis distance from a point to the nearest point of a box (0 on an axis the point lies within).
inline Vec3 gapToBox(const Vec3& p, const Box& b) {
  return {axisGap(p.x, p.x, b.minX, b.maxX), axisGap(p.y, p.y, b.minY, b.maxY), axisGap(p.z, p.z, b.minZ, b.maxZ)};
}

// Per-axis empty space between two boxes.
inline Vec3 boxGap(const Box& a, const Box& b) {
  return {axisGap(a.minX, a.maxX, b.minX, b.maxX), axisGap(a.minY, a.maxY, b.minY, b.maxY),
          axisGap(a.minZ, a.maxZ, b.minZ, b.maxZ)};
}

inline float length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Straight-line distance between the nearest points of two boxes; 0 when they touch or overlap.
inline float boxDistance(const Box& a, const Box& b) { return length(boxGap(a, b)); }

// Distance from a point (the camera) to the nearest point of a box.
inline float distanceToBox(const Vec3& p, const Box& b) { return length(gapToBox(p, b)); }

} // namespace rubble::destruction
