/*
 * Projects world points to display pixels for the HUD labels. makeHudView turns the published
 * camera into a basis and a focal length once per frame. projectToScreen and nearDisplay then
 * place and filter each label with that view.
 */
#include "ui/hud_projection.h"

#include <algorithm>
#include <cmath>

namespace rubble::ui {

namespace {
constexpr float kRadians = 3.14159265358979f / 180.0f;
} // namespace

float halfFieldOfView(float fovDegrees) {
  if (!std::isfinite(fovDegrees))
    return 45.0f; // the camera's field of view before the game set one
  if (fovDegrees > 170.0f)
    return 85.0f;
  // Above 170 degrees the renderer's cap gives 85. Below 10 the angle is raised, so 4 degrees
  // gives 5, while 90 gives 45.
  return std::max(fovDegrees, 10.0f) / 2.0f;
}

HudView makeHudView(const CameraBlock& camera, float width, float height) {
  const float p = camera.pitch * kRadians, y = camera.yaw * kRadians;
  const float cp = std::cos(p), sp = std::sin(p), cy = std::cos(y), sy = std::sin(y);
  HudView v;
  v.eye[0] = camera.x;
  v.eye[1] = camera.y;
  v.eye[2] = camera.z;
  v.forward[0] = cp * cy, v.forward[1] = cp * sy, v.forward[2] = sp;
  v.right[0] = -sy, v.right[1] = cy, v.right[2] = 0;
  v.up[0] = -sp * cy, v.up[1] = -sp * sy, v.up[2] = cp;
  // With a width of 1920 and 90 degrees, tan(45) is 1 and the focal length is 960 pixels.
  v.focal = (width / 2.0f) / std::tan(halfFieldOfView(camera.fov) * kRadians);
  v.width = width;
  v.height = height;
  return v;
}

bool projectToScreen(const HudView& view, float x, float y, float z, ScreenPoint& out) {
  const float d[3] = {x - view.eye[0], y - view.eye[1], z - view.eye[2]};
  auto dot = [&d](const float (&axis)[3]) { return d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2]; };
  const float depth = dot(view.forward);
  // Written negated so that a NaN depth is rejected too.
  if (!(depth >= kMinLabelDepth))
    return false;
  out.x = view.width / 2.0f + view.focal * dot(view.right) / depth;
  // Subtracted because screen y grows downward while up is +z.
  out.y = view.height / 2.0f - view.focal * dot(view.up) / depth;
  return true;
}

bool nearDisplay(const HudView& view, ScreenPoint p) {
  return p.x > -kLabelScreenMargin && p.x < view.width + kLabelScreenMargin && p.y > -kLabelScreenMargin &&
         p.y < view.height + kLabelScreenMargin;
}

} // namespace rubble::ui
