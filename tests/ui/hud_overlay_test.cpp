// The HUD as the player sees it: drawn by the overlay over the stand-in game's picture, with the
// game's renderer and the mod looking through the same camera.

#include "tests/overlay/hosted_overlay.h"
#include "tests/ui/hud_fixture.h"

#include <cmath>

namespace rubble::test {

namespace {

// Counts a pixel as the marker's magenta when green stays under 40 and red and blue are over 100,
// so pixels near rgba(255, 0, 255) count as well as exact ones.
bool magenta(std::uint32_t c) { return sg::green(c) < 40 && sg::red(c) > 100 && sg::blue(c) > 100; }

class HudOverGame : public HostedOverlay {
protected:
  overlay::OwnPageConfig pageConfig() override {
    overlay::OwnPageConfig c = page.config("hud", "HUD");
    // The overlay asks the HUD whether it wants frames, and gives it the display size and ratio to
    // draw at.
    c.WantsFrame = [](void*) { return ui::hudWantsFrames(); };
    c.DrawHud = [](void*, float w, float h, float ratio) { ui::drawHud(w, h, ratio); };
    return c;
  }
  void SetUp() override {
    // Status and switches are reset before the hosted overlay starts, so no notice or label left
    // over from an earlier test reaches its first frames.
    clearModStatus();
    setSwitches(true, true, false, false);
    HostedOverlay::SetUp();
  }
  void TearDown() override {
    // The overlay is stopped first, then status and switches go back to the defaults that HudFrame
    // also uses.
    HostedOverlay::TearDown();
    clearModStatus();
    setSwitches(true, true, false, false);
  }
  // The game's camera, given to its renderer and published by the mod as the destruction frame does.
  void lookThrough(const CameraBlock& c, std::vector<IntegrityLabel> labels, const DestructionStats& stats = {}) {
    // The renderer and the mod must look through one camera, or the label and the marker would not
    // line up; the conversion carries position, pitch, yaw and field of view.
    renderer->setCamera(sg::SceneCamera{{c.x, c.y, c.z}, c.pitch, c.yaw, c.fov});
    publishStatus(stats, c, std::move(labels));
  }
};

} // namespace

// A label over a marker the game draws: the label's box is centred where the marker's pixels are.
TEST_F(HudOverGame, LabelSitsWhereTheGameDrawsItsPoint) {
  struct Case {
    float fov, pitch, yaw;
    float point[3];
  };
  // An ordinary 75-degree view and the widest one, 179 degrees, which the game draws at no more
  // than 170.
  const Case cases[] = {{75, -10, 40, {2600, 2300, 900}}, {179, 0, 0, {900, 2000, 1700}}};
  for (const Case& c : cases) {
    const CameraBlock camera{0, 0, 1500, c.pitch, c.yaw, c.fov, true};
    float mx = 0, my = 0;
    renderer->setCamera(sg::SceneCamera{{0, 0, 1500}, c.pitch, c.yaw, c.fov});
    // An 80-unit magenta cube at the point, lowered by half its height so the point sits at the
    // cube's middle height.
    renderer->setBoxes({{c.point[0], c.point[1], c.point[2] - 40, 80, 80, 80, sg::rgba(255, 0, 255)}});
    // The first frame has the labels switched off: it gives the marker's pixels and the picture
    // without a label to compare against.
    setSwitches(true, true, false, /*integrity=*/false);
    lookThrough(camera, {IntegrityLabel{c.point[0], c.point[1], c.point[2], 64, 40, 0}});
    const sg::Image plain = frames(1);
    ASSERT_TRUE(renderer->projectPoint(c.point, mx, my));

    double sx = 0, sy = 0;
    int n = 0;
    // The centroid of the magenta pixels, using pixel centres (+0.5), is where the renderer really
    // drew the point.
    for (int y = 0; y < plain.height; ++y)
      for (int x = 0; x < plain.width; ++x)
        if (magenta(plain.at(x, y)))
          sx += x + 0.5, sy += y + 0.5, ++n;
    // More than four pixels, so the marker is on screen and its centroid means something.
    ASSERT_GT(n, 4) << "fov " << c.fov;
    EXPECT_NEAR(sx / n, mx, 1.5) << "the renderer's projection is where it draws, fov " << c.fov;
    EXPECT_NEAR(sy / n, my, 1.5) << "fov " << c.fov;

    setSwitches(true, true, false, /*integrity=*/true);
    // The status is published again rather than reused, so its timestamp is fresh, since stale
    // status hides the labels.
    publishStatus({}, camera, {IntegrityLabel{c.point[0], c.point[1], c.point[2], 64, 40, 0}});
    const sg::Image labelled = frames(1);
    // The bounding box of every pixel the label changed; x1 stays -1 when no pixel differs.
    int x0 = plain.width, y0 = plain.height, x1 = -1, y1 = -1;
    for (int y = 0; y < plain.height; ++y)
      for (int x = 0; x < plain.width; ++x)
        if (plain.at(x, y) != labelled.at(x, y))
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    ASSERT_GE(x1, 0) << "a label was drawn, fov " << c.fov;
    // The middle of the inclusive span x0..x1 is (x0 + x1 + 1) / 2. For example, x0 = 100 and x1 =
    // 199 give 150.
    EXPECT_NEAR((x0 + x1 + 1) / 2.0, mx, 2.0) << "fov " << c.fov;
    EXPECT_NEAR((y0 + y1 + 1) / 2.0, my, 2.0) << "fov " << c.fov;
    writePresentedFrame(renderer->swapChain(), c.fov > 170 ? "hud_label_fov179" : "hud_label_fov75");
  }
}

// The three kinds of text over the sample city, for a person to look at.
TEST_F(HudOverGame, PanelLabelsAndNoticesOverTheCity) {
  // All four switches are on, so the panel, the labels and the notices all show.
  setSwitches(true, true, true, true);
  const std::vector<sg::SceneBox> city = sg::sample_city(5, 1);
  renderer->setBoxes(city);
  const CameraBlock camera{-14000, -10000, 4500, -14, 35, 75, true};
  std::vector<IntegrityLabel> labels;
  // Each row holds intact %, falls below % and the collapsing flag. -1 means no collapse point,
  // and 1 shows "COLLAPSING".
  const float states[][3] = {{71, 40, 0}, {43, 40, 0}, {30, 50, 1}, {88, -1, 0}};
  for (int i = 0; i < 4; ++i) {
    // Every sixth box (0, 6, 12, 18), which needs a city of at least 19 boxes; each label sits 150
    // units above its box's top.
    const sg::SceneBox& b = city[static_cast<std::size_t>(i * 6)];
    labels.push_back({b.x, b.y, b.z + b.sizeZ + 150, states[i][0], states[i][1], static_cast<std::uint8_t>(states[i][2])});
  }
  DestructionStats stats;
  stats.brokenByShots = 14, stats.brokenByBlast = 211, stats.brokenByStructure = 36;
  stats.collapses = 3, stats.collapsesByRules = 2, stats.watchedBuildings = 25, stats.nearBuildings = 9;
  stats.workMsAverage = 0.41f, stats.budgetMs = 2.0f, stats.queuedActions = 17;
  lookThrough(camera, labels, stats);
  postNotice("A building collapses");
  postNotice("Structural failure: 18 chunks break off");
  const sg::Image frame = frames(1);
  writePresentedFrame(renderer->swapChain(), "hud_city");

  // Text is drawn smoothed: its pixels are near its colour, few exactly on it.
  auto count = [&frame](std::uint32_t colour, int xFrom, int xTo, int tolerance = 60) {
    int n = 0;
    for (int y = 0; y < frame.height; ++y)
      for (int x = xFrom; x < xTo; ++x) {
        const std::uint32_t c = frame.at(x, y);
        n += std::abs(sg::red(c) - sg::red(colour)) + std::abs(sg::green(c) - sg::green(colour)) +
                         std::abs(sg::blue(c) - sg::blue(colour)) < tolerance
                 ? 1
                 : 0;
      }
    return n;
  };
  EXPECT_GT(count(ui::kPanelTitleColour, 0, frame.width / 3), 20) << "the panel's title on the left";
  // The notices get a wider tolerance, 100 instead of 60.
  EXPECT_GT(count(ui::kNoticeTextColour, frame.width / 2, frame.width, 100), 20) << "the notices on the right";
  EXPECT_GT(count(ui::kCollapsingColour, 0, frame.width), 10) << "a collapsing building's label";
}

} // namespace rubble::test
