// What the overlay frame makes of the queued input in its Dear ImGui: the virtual cursor, and the
// input calls of newer Dear ImGui versions mapped onto this one's state, one change per frame.

#include "overlay/imgui_input.h"
#include "overlay/input_feed.h"
#include "overlay/overlay_state.h"
#include "tests/overlay/test_page.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace rubble::test {
namespace {

using overlay::InputEvent;
using overlay::InputKind;
namespace imkey = overlay::imkey;

// Cursor position as a comparable value; the operator below prints it, so a failed EXPECT_EQ shows
// both points.
struct Point {
  float x, y;
  bool operator==(const Point&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "(" << p.x << ", " << p.y << ")"; }
Point at(const ImGuiIO& io) { return Point{io.MousePos.x, io.MousePos.y}; }

class InputFeed : public ::testing::Test {
protected:
  // Each test starts with empty queues, no absolute position known yet, and the virtual cursor at
  // (400, 300), the middle of the 800×600 display set below.
  void SetUp() override {
    resetOverlayState();
    o.input.clear();
    o.pendingEvents.clear();
    o.lastAbsoluteKnown = false;
    o.virtualX = 400;
    o.virtualY = 300;
    o.lastAbsoluteMoveTime = 0;
    // A fresh Dear ImGui context for each test, so no key, button or character state carries over;
    // TearDown destroys it.
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    overlay::ImGuiInput::setUpKeyMap(ImGui::GetIO());
  }
  void TearDown() override {
    ImGui::DestroyContext(context);
    o.pendingEvents.clear();
  }

  void push(InputKind kind, float x, float y, int code = 0, bool down = false) {
    o.input.push(InputEvent{kind, x, y, code, down});
  }
  ImGuiIO& feed(double now) {
    overlay::feedInput(o, ImGui::GetIO(), now);
    return ImGui::GetIO();
  }
  // KeysDown is indexed from imkey::Tab, the same offset the key map uses, as the KeyMap check in
  // the key test shows.
  bool keyDown(int key) const { return ImGui::GetIO().KeysDown[key - imkey::Tab]; }

  overlay::Overlay& o = overlay::overlay();
  ImGuiContext* context = nullptr;
};

TEST_F(InputFeed, TheCursorFollowsWindowsAndRawMovementOnlyWhileWindowsStandsStill) {
  EXPECT_EQ(at(feed(10.0)), (Point{400, 300})) << "where the pointer starts";
  push(InputKind::MousePosition, 120, 80);
  EXPECT_EQ(at(feed(10.0)), (Point{120, 80}));

  push(InputKind::MouseDelta, 30, 10);
  // The delta is dropped because an absolute move arrived at 10.0, only 0.1 s earlier.
  EXPECT_EQ(at(feed(10.1)), (Point{120, 80})) << "the cursor moved 0.1 s ago";
  push(InputKind::MouseDelta, 30, 10);
  push(InputKind::MousePosition, 121, 81); // the game's re-centring lands a pixel off: no move
  push(InputKind::MouseDelta, 5, 5);
  // At 10.2 both deltas count and the one-pixel position does not: 120+30+5 = 155 and 80+10+5 =
  // 95.
  EXPECT_EQ(at(feed(10.2)), (Point{155, 95}));

  push(InputKind::MouseDelta, 5000, -5000);
  // Clamped to the last pixel column, 800 - 1, and to the top row.
  EXPECT_EQ(at(feed(10.3)), (Point{799, 0})) << "kept on the display";
  push(InputKind::MousePosition, 124, 81);
  EXPECT_EQ(at(feed(10.4)), (Point{124, 81})) << "a real move takes the pointer back to the cursor";
}

TEST_F(InputFeed, AClickWithinOneFrameStillRegisters) {
  push(InputKind::MousePosition, 50, 60);
  push(InputKind::MouseButton, 0, 0, 0, true);
  push(InputKind::MouseButton, 0, 0, 0, false);
  push(InputKind::MousePosition, 300, 300);
  // The first frame applies the first position and the press, then stops before the release, which
  // would change the same button again.
  ImGuiIO& io = feed(1.0);
  EXPECT_TRUE(io.MouseDown[0]);
  EXPECT_EQ(at(io), (Point{50, 60})) << "the button acts where it was pressed";
  feed(1.016);
  EXPECT_FALSE(io.MouseDown[0]) << "the release comes the next frame";
  EXPECT_EQ(at(io), (Point{50, 60}));
  feed(1.032);
  // Only the third frame reaches the last position, and nothing is left pending after it.
  EXPECT_EQ(at(io), (Point{300, 300}));
  EXPECT_TRUE(o.pendingEvents.empty());
}

TEST_F(InputFeed, KeysCarryTheirModifiersAndCharactersKeepTheirOrder) {
  push(InputKind::Key, 0, 0, imkey::LeftCtrl, true);
  push(InputKind::Key, 0, 0, imkey::A, true);
  push(InputKind::Key, 0, 0, imkey::A, false);
  push(InputKind::Key, 0, 0, imkey::Backspace, true);
  push(InputKind::Character, 0, 0, u'x');
  // Frame one takes Ctrl down and A down. A's release is a second change to A, so it and
  // everything after it wait for the next frame.
  ImGuiIO& io = feed(1.0);
  EXPECT_TRUE(io.KeyCtrl);
  EXPECT_TRUE(keyDown(imkey::LeftCtrl));
  EXPECT_TRUE(keyDown(imkey::A)) << "Ctrl+A is seen before A goes up";
  EXPECT_EQ(io.KeyMap[ImGuiKey_A], imkey::A - imkey::Tab);
  feed(1.016);
  EXPECT_FALSE(keyDown(imkey::A));
  EXPECT_TRUE(keyDown(imkey::Backspace));
  EXPECT_EQ(io.InputQueueCharacters.Size, 0) << "the character waits for the frame after the key";
  feed(1.032);
  ASSERT_EQ(io.InputQueueCharacters.Size, 1);
  EXPECT_EQ(io.InputQueueCharacters[0], u'x');

  push(InputKind::Wheel, 0, -2);
  push(InputKind::Key, 0, 0, imkey::RightShift, true);
  // The wheel and Shift change different things, so both land in this one frame.
  feed(1.05);
  EXPECT_FLOAT_EQ(io.MouseWheel, -2.0f);
  EXPECT_TRUE(io.KeyShift);
}

TEST_F(InputFeed, FocusLostReleasesEverything) {
  push(InputKind::Key, 0, 0, imkey::LeftAlt, true);
  push(InputKind::MouseButton, 0, 0, 1, true);
  ImGuiIO& io = feed(1.0);
  ASSERT_TRUE(io.KeyAlt);
  ASSERT_TRUE(io.MouseDown[1]);
  push(InputKind::FocusLost, 0, 0);
  // FocusLost clears held keys, modifier flags and buttons in a single frame, with no release
  // events queued.
  feed(1.1);
  EXPECT_FALSE(io.KeyAlt);
  EXPECT_FALSE(keyDown(imkey::LeftAlt));
  EXPECT_FALSE(io.MouseDown[1]);
}

TEST_F(InputFeed, DroppedFramesTakeNothingAlong) {
  push(InputKind::MouseButton, 0, 0, 0, true);
  push(InputKind::MouseButton, 0, 0, 0, false);
  feed(1.0);
  ASSERT_FALSE(o.pendingEvents.empty());
  // Dropping discards the events already split off into pendingEvents as well as whatever is still
  // queued; the second call shows this for the wheel.
  overlay::dropInput(o);
  push(InputKind::Wheel, 0, 1);
  overlay::dropInput(o);
  EXPECT_TRUE(o.pendingEvents.empty());
  std::vector<InputEvent> left;
  o.input.takeAll(left);
  EXPECT_TRUE(left.empty());
}

} // namespace
} // namespace rubble::test
