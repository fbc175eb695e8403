/*
 * Evaluates the camera script: at() picks the keys on either side of a time and blends them
 * linearly, and lookAt() turns the blended eye and target into a rotation.
 */
#include "sim/game/camera_path.h"

#include <cmath>

namespace sim::game {

namespace {
constexpr float kDegrees = 57.2957795f;

Vec3 lerp(Vec3 a, Vec3 b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t}; }
} // namespace

Vec3 CameraPath::lookAt(Vec3 eye, Vec3 target) {
  Vec3 d{target.x - eye.x, target.y - eye.y, target.z - eye.z};
  float flat = std::sqrt(d.x * d.x + d.y * d.y);
  // atan2 returns radians, which kDegrees scales to degrees. Pitch comes from height against
  // horizontal distance, yaw from horizontal direction, and roll is 0. For example, an eye at the
  // origin and a target at (1,0,1) give pitch 45 and yaw 0.
  return {std::atan2(d.z, flat) * kDegrees, std::atan2(d.y, d.x) * kDegrees, 0};
}

CameraView CameraPath::at(float seconds) const {
  if (keys_.empty())
    return {};
  const float last = keys_.back().time;
  if (loops_ && last > 0 && seconds > last)
    seconds = std::fmod(seconds, last);
  std::size_t next = 0;
  // next stops at the first key whose time is not earlier than seconds. Before the first key or
  // past the last, a and b are the same key, so span is 0 and t is 1.
  while (next < keys_.size() && keys_[next].time < seconds)
    ++next;
  const CameraKey& b = keys_[next < keys_.size() ? next : keys_.size() - 1];
  const CameraKey& a = keys_[next > 0 ? next - 1 : 0];
  float span = b.time - a.time;
  float t = span > 0 ? std::fmin(std::fmax((seconds - a.time) / span, 0.0f), 1.0f) : 1.0f;
  Vec3 eye = lerp(a.location, b.location, t);
  return {eye, lookAt(eye, lerp(a.target, b.target, t)), a.fovDegrees + (b.fovDegrees - a.fovDegrees) * t};
}

} // namespace sim::game
