// The labels' projection against the stand-in game renderer: a world point lands where the
// renderer draws it, across fields of view (up to 179 degrees, which the game draws at 170) and
// display sizes.

#include "sim/graphics/scene.h"
#include "tests/support/frames.h"
#include "ui/hud_projection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace rubble::test {

namespace {

namespace sg = ::sim::graphics;

sg::SceneCamera sceneCamera(const CameraBlock& c) { return sg::SceneCamera{{c.x, c.y, c.z}, c.pitch, c.yaw, c.fov}; }

struct Display {
  int width, height;
};
constexpr Display kDisplays[] = {{320, 200}, {1280, 720}, {1920, 1080}, {720, 1280}};
constexpr float kFovs[] = {10, 45, 75, 90, 120, 170, 175, 179};

} // namespace

TEST(HudProjection, HalfFieldOfView) {
  EXPECT_FLOAT_EQ(ui::halfFieldOfView(90), 45);
  EXPECT_FLOAT_EQ(ui::halfFieldOfView(170), 85);
  EXPECT_FLOAT_EQ(ui::halfFieldOfView(179), 85) << "the game draws no wider than 170 degrees";
  EXPECT_FLOAT_EQ(ui::halfFieldOfView(4), 5) << "nor narrower than 10";
}

TEST(HudProjection, AgreesWithTheGameRendererAcrossFieldsOfViewAndDisplays) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> angle(-180, 180), pitch(-80, 80), spread(-1, 1), distance(50, 30000);
  int compared = 0, behind = 0;
  for (const Display& display : kDisplays) {
    for (float fov : kFovs) {
      for (int camera = 0; camera < 8; ++camera) {
        const CameraBlock c{spread(random) * 5000, spread(random) * 5000, 100 + distance(random) / 10,
                            pitch(random),         angle(random),         fov, true};
        const ui::HudView view = ui::makeHudView(c, static_cast<float>(display.width), static_cast<float>(display.height));
        for (int i = 0; i < 40; ++i) {
          const float p[3] = {c.x + spread(random) * distance(random), c.y + spread(random) * distance(random),
                              c.z + spread(random) * distance(random) / 3};
          ui::ScreenPoint hud;
          float rx = 0, ry = 0;
          const bool inFront = ui::projectToScreen(view, p[0], p[1], p[2], hud);
          const bool drawn = sg::project_point(sceneCamera(c), display.width, display.height, p, rx, ry);
          ASSERT_EQ(inFront, drawn) << "fov " << fov << " point " << p[0] << ", " << p[1] << ", " << p[2];
          if (!inFront) {
            ++behind;
            continue;
          }
          if (!ui::nearDisplay(view, hud))
            continue;
          ++compared;
          ASSERT_NEAR(hud.x, rx, 0.05f) << "fov " << fov << " display " << display.width << "x" << display.height;
          ASSERT_NEAR(hud.y, ry, 0.05f) << "fov " << fov << " display " << display.width << "x" << display.height;
        }
      }
    }
  }
  EXPECT_GT(compared, 500);
  EXPECT_GT(behind, 500);
}

// A small marker drawn by the renderer's own rasteriser: the label's point is the middle of the
// marker's pixels.
TEST(HudProjection, LandsOnTheMarkerTheRendererDraws) {
  struct Case {
    Display display;
    float fov, pitch, yaw;
    float ahead, right, up; // the marker from the camera, in its own axes, game units
  };
  const Case cases[] = {
      {{1280, 720}, 75, -15, 30, 3000, 800, -300},  {{1280, 720}, 179, 0, 0, 800, 2500, 200},
      {{320, 200}, 90, 20, -120, 2000, -900, 400},  {{1920, 1080}, 170, -60, 200, 600, -1500, -500},
      {{720, 1280}, 45, 5, 90, 5000, 300, 900},     {{1280, 720}, 10, -5, 10, 20000, 200, -100},
  };
  for (const Case& c : cases) {
    const CameraBlock camera{100, -200, 1500, c.pitch, c.yaw, c.fov, true};
    const float w = static_cast<float>(c.display.width), h = static_cast<float>(c.display.height);
    const ui::HudView view = ui::makeHudView(camera, w, h);
    float p[3];
    for (int k = 0; k < 3; ++k)
      p[k] = view.eye[k] + view.forward[k] * c.ahead + view.right[k] * c.right + view.up[k] * c.up;
    ui::ScreenPoint hud;
    ASSERT_TRUE(ui::projectToScreen(view, p[0], p[1], p[2], hud));

    // About 5 px across wherever it stands: small enough that perspective does not move the middle
    // of its pixels off its centre's pixel, even at the widest view.
    const float size = 5.0f * c.ahead / view.focal;
    sg::Scene scene;
    scene.camera = sceneCamera(camera);
    scene.boxes.push_back({p[0], p[1], p[2] - size / 2, size, size, size, sg::rgba(255, 0, 255)});
    sg::Image image(c.display.width, c.display.height);
    sg::draw_scene(image, nullptr, scene);

    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        if (sg::green(image.at(x, y)) < 40 && sg::red(image.at(x, y)) > 100 && sg::blue(image.at(x, y)) > 100)
          sx += x + 0.5, sy += y + 0.5, ++n;
    const std::string what = "fov " + std::to_string(c.fov) + " at " + std::to_string(c.display.width) + "x" +
                             std::to_string(c.display.height);
    ASSERT_GT(n, 8) << what;
    EXPECT_NEAR(sx / n, hud.x, 1.5) << what;
    EXPECT_NEAR(sy / n, hud.y, 1.5) << what;
    if (c.fov == 179)
      writeTestFrame(image, "hud_projection_fov179");
  }
}

} // namespace rubble::test
