#pragma once
// The player's camera as a script: key positions at given times, each looking at a target, with
// the field of view; in between the camera moves in straight lines. The game loop sets the camera
// manager from it every frame.

#include "sim/game/game_places.h"
#include "sim/sim_api.h"

#include <vector>

namespace sim::game {

struct CameraKey {
  float time = 0; // seconds of world time
  Vec3 location;
  Vec3 target;
  float fovDegrees = 90;
};

struct CameraView {
  Vec3 location;
  Vec3 rotation; // pitch, yaw, roll in degrees, as the Rotator struct holds them
  float fovDegrees = 90;
};

class SIM_API CameraPath {
public:
  CameraPath() = default;
  // Keys in time order. A looping path starts over after its last key.
  explicit CameraPath(std::vector<CameraKey> keys, bool loops = true) : keys_(std::move(keys)), loops_(loops) {}

  bool empty() const { return keys_.empty(); }
  // The view at `seconds`: before the first key the first, after the last the last (or, when
  // looping, the time taken modulo the last key's).
  CameraView at(float seconds) const;
  // Rotation that looks from `eye` at `target`.
  static Vec3 lookAt(Vec3 eye, Vec3 target);

private:
  std::vector<CameraKey> keys_;
  bool loops_ = true;
};

} // namespace sim::game
