#pragma once
// Where a point of the game world appears on the screen, seen through the camera the game thread
// published. The game's axes are left-handed (looking along +x with z up, +y is to the right), its
// field of view is horizontal, and its renderer draws no wider than 170 degrees.

#include "core/mod_status.h"

namespace rubble::ui {

struct ScreenPoint {
  float x = 0, y = 0; // pixels from the top-left corner of the display
};

// The camera's basis and focal length for one display size, worked out once per frame.
struct HudView {
  float eye[3] = {0, 0, 0};
  float forward[3] = {1, 0, 0}, right[3] = {0, 1, 0}, up[3] = {0, 0, 1};
  float focal = 1; // pixels
  float width = 0, height = 0;
};

// Points nearer than this in front of the camera (game units) are behind it as far as labels go.
inline constexpr float kMinLabelDepth = 10;
// Labels this far (pixels) outside the display still get drawn: their boxes reach into it.
inline constexpr float kLabelScreenMargin = 200;

// Half the field of view the game draws with, in degrees.
float halfFieldOfView(float fovDegrees);

HudView makeHudView(const CameraBlock& camera, float width, float height);

// The screen point of a world point; false when it lies less than kMinLabelDepth in front of the
// camera.
bool projectToScreen(const HudView& view, float x, float y, float z, ScreenPoint& out);

// Whether a projected point is on the display or within kLabelScreenMargin of it.
bool nearDisplay(const HudView& view, ScreenPoint p);

} // namespace rubble::ui
