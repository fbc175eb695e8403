// The HUD over the game: notices, the statistics panel and the integrity labels, drawn from what
// the game thread publishes, with the rules that hide them (mod off, stale status, behind the
// camera, far off the screen).

#include "tests/ui/hud_fixture.h"
#include "ui/hud_projection.h"

#include <string>
#include <vector>

namespace rubble::test {

namespace {

using ui::kCollapsingColour;
using ui::kLabelBoxColour;
using ui::kLabelGreen;
using ui::kNoticeBoxColour;
using ui::kNoticeTextColour;
using ui::kPanelBoxColour;
using ui::kPanelLineColour;
using ui::kPanelTitleColour;

// Standing at the origin 2 m up, looking along +x with a 90-degree view.
CameraBlock lookingAlongX() { return CameraBlock{0, 0, 200, 0, 0, 90, true}; }

// Defaults give a label 40 points above its collapse point, which is not collapsing.
IntegrityLabel labelAt(float x, float y, float z, float intact = 80, float fallsBelow = 40) {
  return IntegrityLabel{x, y, z, intact, fallsBelow, 0};
}

std::vector<std::string> noticeTexts(const DrawnList& drawn) { return drawn.textsIn(kNoticeTextColour); }

// Counts drawn boxes of exactly this colour, which is how notice, panel and label boxes are told
// apart.
int boxesIn(const DrawnList& drawn, std::uint32_t colour) {
  int n = 0;
  for (const DrawnBox& b : drawn.boxes)
    n += b.colour == colour ? 1 : 0;
  return n;
}

} // namespace

// With the fixture's switches only notices draw, so every box read back is a notice box.
TEST_F(HudFrame, SevenNoticesShowTheLastSixOldestOnTopAtTheRightEdge) {
  for (int i = 1; i <= 7; ++i)
    postNotice("A building collapses " + std::to_string(i));
  // Draws seven notices; only the last six are expected.
  const DrawnList drawn = draw();

  std::vector<std::string> expected;
  // Notice 1, the oldest, is dropped; drawn texts are compared without spaces.
  for (int i = 2; i <= 7; ++i)
    expected.push_back(withoutSpaces("A building collapses " + std::to_string(i)));
  EXPECT_EQ(noticeTexts(drawn), expected);
  ASSERT_EQ(boxesIn(drawn, kNoticeBoxColour), 6);
  const DrawnBox& first = drawn.boxes.front();
  // At 720 px high, 0.4 × 720 = 288, so the first box's top is expected at 284, 4 px of padding
  // above the text.
  EXPECT_NEAR(first.y0, 0.4f * height - 4, 1.0f) << "the first notice starts at 40 % of the height";
  // The box ends 0.8 F short of the right edge, and the text another 0.6 F or more inside it.
  EXPECT_NEAR(first.x1, width - 0.8f * fontSize, 1.0f) << "its box ends short of the right edge";
  EXPECT_LT(drawn.texts.front().right, width - 1.4f * fontSize) << "the text keeps its margin";
  EXPECT_LT(drawn.texts[0].y, drawn.texts[1].y) << "the next notice goes below";
}

TEST_F(HudFrame, ExpiredNoticesLeaveAndTheRestStay) {
  postNotice("Chain reaction: a building collapses");
  postNotice("Structural failure: 12 chunks break off");
  postNotice("Settings saved");
  {
    ModStatus& s = modStatus();
    std::lock_guard guard(s.lock);
    const double now = host::performanceSeconds();
    EXPECT_NEAR(s.notices.back().expiresAt, now + 4.0, 0.5) << "a notice lives four seconds";
    // The first two notices are made to expire 10 ms ago under the lock, and the third is left
    // alone.
    s.notices[0].expiresAt = s.notices[1].expiresAt = now - 0.01;
  }
  // Drawing one frame both hides the expired notices and removes them from the queue.
  EXPECT_EQ(noticeTexts(draw()), std::vector<std::string>{"Settingssaved"});
  // The lock is held to the end of the test while the queue's size is read.
  std::lock_guard guard(modStatus().lock);
  EXPECT_EQ(modStatus().notices.size(), 1u) << "the expired ones are gone from the queue too";
}

TEST_F(HudFrame, WithToastsOffNothingIsQueuedAndNoFramesAreWantedForIt) {
  // With toasts off, postNotice queues nothing, so the HUD wants no frame for it.
  setSwitches(true, /*toasts=*/false, false, false);
  postNotice("A building collapses");
  EXPECT_FALSE(ui::hudWantsFrames());
  EXPECT_TRUE(noticeTexts(draw()).empty());
  // Turning on the stats panel alone is enough for hudWantsFrames to ask for frames again, with no
  // notice queued.
  setSwitches(true, false, /*stats=*/true, false);
  EXPECT_TRUE(ui::hudWantsFrames()) << "the panel still wants frames";
}

TEST_F(HudFrame, WantsFramesForNoticesOrAVisibleHudOption) {
  struct Case {
    bool notice, enabled, stats, integrity, labels, wanted;
  };
  // Labels want frames only with the mod on, HudIntegrity on and at least one label published; a
  // notice wants them even with the mod off.
  const Case cases[] = {
      {false, true, false, false, true, false},  // nothing on
      {true, false, false, false, false, true},  // a notice shows even with the mod off
      {false, true, true, false, false, true},   // the panel
      {false, false, true, true, true, false},   // both options, mod off
      {false, true, false, true, false, false},  // labels on, none published
      {false, true, false, true, true, true},    // labels on and published
  };
  for (const Case& c : cases) {
    // Each case starts from an empty status, so a notice or label from the previous case cannot
    // decide the answer.
    clearModStatus();
    setSwitches(c.enabled, true, c.stats, c.integrity);
    if (c.notice)
      postNotice("A building collapses");
    if (c.labels)
      publishStatus({}, lookingAlongX(), {labelAt(1000, 0, 200)});
    EXPECT_EQ(ui::hudWantsFrames(), c.wanted) << "notice " << c.notice << " enabled " << c.enabled << " stats "
                                              << c.stats << " integrity " << c.integrity << " labels " << c.labels;
  }
}

TEST_F(HudFrame, StatsPanelShowsTheSixLinesOnTheLeft) {
  // Only the panel is on, so the single panel box is the first box drawn.
  setSwitches(true, true, /*stats=*/true, false);
  DestructionStats stats;
  stats.brokenByShots = 5, stats.brokenByBlast = 68, stats.brokenByStructure = 9, stats.brokenByChain = 2;
  stats.collapses = 10, stats.collapsesByRules = 3, stats.collapsesByChain = 1;
  stats.physicsChunksAlive = 14, stats.bursts = 33;
  stats.watchedBuildings = 12, stats.nearBuildings = 4, stats.propsTuned = 12;
  stats.workMsAverage = 0.0321f, stats.budgetMs = 2.0f, stats.queuedActions = 7;
  publishStatus(stats, lookingAlongX());
  // Ratio 1.5 scales the font, so the fixture's fontSize is 1.5 F for the checks below.
  const DrawnList drawn = draw(/*ratio=*/1.5f);

  EXPECT_EQ(drawn.textsIn(kPanelTitleColour), std::vector<std::string>{"VOXELDESTRUCTION"});
  // collapsesByRules shows as "mod", and 0.0321 ms is written with two decimals.
  const std::vector<std::string> lines = {
      withoutSpaces("broken: shots 5  blast 68  structure 9  chain 2"),
      withoutSpaces("collapses 10  (mod 3, chain 1)"),
      withoutSpaces("physics chunks 14  bursts 33"),
      withoutSpaces("buildings 12 (4 near)  props 12"),
      withoutSpaces("work 0.03 / 2.00 ms  queue 7"),
  };
  EXPECT_EQ(drawn.textsIn(kPanelLineColour), lines);
  ASSERT_EQ(boxesIn(drawn, kPanelBoxColour), 1);
  const DrawnBox& box = drawn.boxes.front();
  EXPECT_NEAR(box.x0, fontSize - 8, 1.0f);
  // At 720 px the box's top is at 216 − 6 and its bottom at 216 + 7.2 F + 4: the title and five
  // lines, each 1.2 F tall.
  EXPECT_NEAR(box.y0, 0.3f * height - 6, 1.0f);
  EXPECT_NEAR(box.y1, 0.3f * height + 6 * 1.2f * fontSize + 4, 1.0f) << "six lines at 1.2 F, scaled by the ratio";
  EXPECT_GT(box.x1, drawn.texts[1].right) << "the box holds the widest line";
}

TEST_F(HudFrame, ModOffOrStaleStatusLeavesOnlyTheNotices) {
  struct Case {
    const char* what;
    bool enabled;
    double age; // seconds since the last publish; negative: never published
    bool shown;
  };
  // A stale or missing publish hides the panel and the labels just as the mod being off does; the
  // notice shows in every case.
  const Case cases[] = {
      {"fresh status", true, 0.1, true},
      {"mod switched off", false, 0.1, false},
      {"a loading screen stopped the updates", true, 1.5, false},
      {"nothing published yet", true, -1, false},
  };
  for (const Case& c : cases) {
    clearModStatus();
    setSwitches(c.enabled, true, true, true);
    // With age -1 nothing is published, and statsPublishedAt stays at the 0 that clearModStatus
    // left.
    if (c.age >= 0)
      publishStatus({}, lookingAlongX(), {labelAt(1000, 0, 200)}, c.age);
    postNotice("A building collapses");
    const DrawnList drawn = draw();
    EXPECT_EQ(noticeTexts(drawn).size(), 1u) << c.what;
    EXPECT_EQ(drawn.textsIn(kPanelTitleColour).size(), c.shown ? 1u : 0u) << c.what;
    EXPECT_EQ(boxesIn(drawn, kLabelBoxColour), c.shown ? 1 : 0) << c.what;
  }
}

TEST_F(HudFrame, LabelsAppearInFrontAndNearTheScreenOnly) {
  setSwitches(true, true, false, /*integrity=*/true);
  // With a 90-degree view the focal length is half the width: a point d ahead and s to the side
  // lands s / d x 640 px off the centre.
  const float d = 2000;
  // Converts a pixel offset from the centre into world units across at distance d. For example,
  // sideways(100) = 100 / 640 × 2000 = 312.5.
  auto sideways = [&](float pixels) { return pixels / (width / 2) * d; };
  struct Case {
    const char* what;
    IntegrityLabel label;
    bool drawn;
  };
  // A point under 10 units ahead counts as behind. Points 150 px past an edge still draw and 250
  // px past do not, so the limit lies between the two.
  const Case cases[] = {
      {"ahead", labelAt(d, 0, 200), true},
      {"behind the camera", labelAt(-d, 0, 200), false},
      {"beside the camera, under 10 units ahead", labelAt(5, 3000, 200), false},
      {"150 px beyond the right edge", labelAt(d, sideways(640 + 150), 200), true},
      {"250 px beyond the right edge", labelAt(d, sideways(640 + 250), 200), false},
      {"150 px above the top", labelAt(d, 0, 200 + sideways(360 + 150)), true},
      {"250 px below the bottom", labelAt(d, 0, 200 - sideways(360 + 250)), false},
  };
  for (const Case& c : cases) {
    publishStatus({}, lookingAlongX(), {c.label});
    const DrawnList drawn = draw();
    EXPECT_EQ(boxesIn(drawn, kLabelBoxColour), c.drawn ? 1 : 0) << c.what;
  }

  // The one ahead: its text centred on the screen point, in green far from its collapse point.
  publishStatus({}, lookingAlongX(), {labelAt(d, sideways(100), 200 + sideways(50))});
  const DrawnList drawn = draw();
  // 80 % against a collapse point of 40 % is more than 15 points clear, so the text is green.
  ASSERT_EQ(drawn.textsIn(kLabelGreen), std::vector<std::string>{withoutSpaces("80% intact  (falls below 40%)")});
  // Exactly one box: no panel and no notices are on, so it is the label's.
  ASSERT_EQ(drawn.boxes.size(), 1u);
  const DrawnBox& box = drawn.boxes.front();
  EXPECT_NEAR((box.x0 + box.x1) / 2, 640 + 100, 1.0f);
  EXPECT_NEAR((box.y0 + box.y1) / 2, 360 - 50, 1.0f);
}

TEST_F(HudFrame, LabelsNeedTheirSwitchAndAKnownCamera) {
  setSwitches(true, true, false, /*integrity=*/false);
  publishStatus({}, lookingAlongX(), {labelAt(2000, 0, 200)});
  EXPECT_EQ(boxesIn(draw(), kLabelBoxColour), 0) << "HudIntegrity off";
  setSwitches(true, true, false, true);
  CameraBlock unknown = lookingAlongX();
  unknown.valid = false;
  publishStatus({}, unknown, {labelAt(2000, 0, 200)});
  EXPECT_EQ(boxesIn(draw(), kLabelBoxColour), 0) << "no camera yet";

  // More labels than the record holds: the HUD draws no more than the limit.
  std::vector<IntegrityLabel> many;
  // Seventy labels 10 units apart across y from -350 to 340, all 2000 ahead and in view, to go
  // over the label limit.
  for (int i = 0; i < 70; ++i)
    many.push_back(labelAt(2000, static_cast<float>(i * 10 - 350), 200, 50, -1));
  publishStatus({}, lookingAlongX(), many);
  EXPECT_EQ(boxesIn(draw(), kLabelBoxColour), static_cast<int>(kMaxIntegrityLabels));
}

TEST_F(HudFrame, LabelTextAndColourFollowTheDistanceToTheCollapsePoint) {
  struct Case {
    IntegrityLabel label;
    const char* text;
    std::uint32_t colour;
  };
  // By these cases: more than 15 points above the collapse point is green, more than 5 and up to
  // 15 is amber, and 5 or less is red. 75.6 rounds to 76 in the text. The collapsing flag wins
  // over everything else.
  const Case cases[] = {
      {{0, 0, 0, 90, 70, 0}, "90% intact  (falls below 70%)", ui::kLabelGreen},
      {{0, 0, 0, 85, 70, 0}, "85% intact  (falls below 70%)", ui::kLabelAmber}, // 15 is not more than 15
      {{0, 0, 0, 75.6f, 70, 0}, "76% intact  (falls below 70%)", ui::kLabelAmber},
      {{0, 0, 0, 75, 70, 0}, "75% intact  (falls below 70%)", ui::kLabelRed},
      {{0, 0, 0, 62, 70, 0}, "62% intact  (falls below 70%)", ui::kLabelRed},
      // No collapse point (the Ruins rule at 100 %, or a threshold of 100 % and more).
      {{0, 0, 0, 40, -1, 0}, "40% intact", ui::kLabelGreen},
      {{0, 0, 0, 100, -1, 0}, "100% intact", ui::kLabelGreen},
      {{0, 0, 0, 30, 50, 1}, "COLLAPSING", ui::kCollapsingColour},
  };
  // formatLabel writes into this buffer and returns the colour to draw it in.
  char text[ui::kHudTextCapacity];
  for (const Case& c : cases) {
    EXPECT_EQ(ui::formatLabel(c.label, text), c.colour) << c.text;
    EXPECT_STREQ(text, c.text);
  }
  // Packs 255, 80, 60, 255 as bytes from the lowest up: 0xFF, 0x50, 0x3C, 0xFF read as 0xFF3C50FF.
  EXPECT_EQ(ui::packedColour(255, 80, 60, 255), 0xFF3C50FFu) << "red in the lowest byte, alpha in the highest";
}

TEST(HudTexts, TheLongestStatsLinesFitWhole) {
  DestructionStats stats;
  // ~0ull is the largest unsigned 64-bit value, 18446744073709551615, twenty digits per counter.
  stats.brokenByShots = stats.brokenByBlast = stats.brokenByStructure = stats.brokenByChain = ~0ull;
  // The lowest int is written as -2147483647 - 1 because 2147483648 on its own does not fit in an
  // int.
  stats.collapses = stats.collapsesByRules = stats.collapsesByChain = -2147483647 - 1;
  stats.bursts = ~0ull;
  // A huge work average must still leave room for the queue count at the end of its line.
  stats.workMsAverage = 1e30f;
  ui::StatsLines lines;
  ui::formatStatsLines(stats, lines);
  EXPECT_STREQ(lines.text[1], "broken: shots 18446744073709551615  blast 18446744073709551615  structure "
                              "18446744073709551615  chain 18446744073709551615");
  EXPECT_STREQ(lines.text[2], "collapses -2147483648  (mod -2147483648, chain -2147483648)");
  EXPECT_NE(std::string(lines.text[5]).find(" ms  queue 0"), std::string::npos) << lines.text[5];
}

} // namespace rubble::test
