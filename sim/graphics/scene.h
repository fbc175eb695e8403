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

// A camera as the game's camera manager holds it: where it stands, where it looks (pitch up from the
// horizon, yaw from +x towards +y, in degrees) and its horizontal field of view. The engine's axes
// are left-handed: looking along +x with z up, +y is to the right. The engine draws no wider than
// 170 degrees and no narrower than 10, whatever the camera asks for.
struct SceneCamera {
  float location[3] = {0, -5000, 2500};
  float pitch = -20, yaw = 90;
  float fovDegrees = 90; // horizontal
};
inline constexpr float kMinDrawnFov = 10, kMaxDrawnFov = 170;

struct Scene {
  std::vector<SceneBox> boxes;
  SceneCamera camera;
};

// Draws the whole picture into `target`: sky and ground first, then the boxes with a depth test.
// The depth view is cleared and used when it matches the target's size; otherwise a buffer of
// the calling thread is.
SIM_API void draw_scene(Image& target, DepthStencilView* depth, const Scene& scene);

// Where the renderer draws a world point (engine units) on a width x height target, in pixels with
// (0, 0) at the top-left corner of the top-left pixel. False when the point is not in front of the
// camera's near plane.
SIM_API bool project_point(const SceneCamera& camera, int width, int height, const float point[3], float& x, float& y);

// A camera circling the boxes at `angleDegrees` around their middle, looking down on them.
SIM_API SceneCamera orbit_camera(const std::vector<SceneBox>& boxes, double angleDegrees);

// A deterministic city of blocksPerSide x blocksPerSide buildings of varied sizes and colours.
SIM_API std::vector<SceneBox> sample_city(int blocksPerSide, std::uint32_t seed);

} // namespace sim::graphics
