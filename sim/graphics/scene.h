#pragma once
// The stand-in game's picture: a perspective view of boxes standing on the ground under a sky.
// Buildings are boxes; the game feeds its own, and a sample city stands in until it does.

#include "sim/graphics/image.h"
#include "sim/sim_api.h"

#include <cstdint>
#include <vector>

namespace sim::graphics {

class DepthStencilView;

// A box standing on the ground plane, in engine units (centimetres, z up): the centre of its
// footprint at (x, y), its base at height z.
struct SceneBox {
  float x = 0, y = 0, z = 0;
  float sizeX = 0, sizeY = 0, sizeZ = 0;
  std::uint32_t colour = rgba(180, 180, 180);
};

struct SceneCamera {
  float eye[3] = {0, -5000, 2500};
  float target[3] = {0, 0, 0};
  float fovDegrees = 60; // vertical
};

struct Scene {
  std::vector<SceneBox> boxes;
  SceneCamera camera;
};

// Draws the whole picture into `target`: sky and ground first, then the boxes with a depth test.
// The depth view is cleared and used when it matches the target's size; otherwise a buffer of
// the calling thread is.
SIM_API void draw_scene(Image& target, DepthStencilView* depth, const Scene& scene);

// A camera circling the boxes at `angleDegrees` around their middle, looking down on them.
SIM_API SceneCamera orbit_camera(const std::vector<SceneBox>& boxes, double angleDegrees);

// A deterministic city of blocksPerSide x blocksPerSide buildings of varied sizes and colours.
SIM_API std::vector<SceneBox> sample_city(int blocksPerSide, std::uint32_t seed);

} // namespace sim::graphics
