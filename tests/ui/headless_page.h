#pragma once
// The mod page in a Dear ImGui context of the test's own, without a game or a window system: frames
// are drawn on demand, the mouse is placed where a player would put it, and the text of each frame
// is kept. For what the page does with its widgets; the hosts have tests of their own.

#include <gtest/gtest.h>

#include <string>

struct ImGuiContext;

namespace rubble::test {

class HeadlessPage : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // One frame of the page in a window filling the display; `text` is what it drew.
  void frame();
  // Shows the page's tab `label` (a few frames).
  void show(const char* label);
  void moveMouse(float x, float y);
  void click(float x, float y);
  // Drags with the left button from (x0, y) to (x1, y).
  void drag(float x0, float x1, float y);

  // Where the widget of setting `key` is: hovers down the page until its tooltip names the key.
  // Leaves the mouse there (and the tooltip in `text`). -1 when it is not on the shown tab.
  float findSetting(const char* section, const char* key);
  // Where the button `label` of the shown tab `tab` is (centre); false when it is not drawn.
  bool findButton(const char* tab, const char* label, float& x, float& y);
  // Clicks entry `index` of the combo list that is open now.
  void clickComboEntry(int index);

  static constexpr float kWidth = 1280;
  static constexpr float kHeight = 1000;
  static constexpr float kWidgetX = 120; // inside every widget's frame: they start at the window's left edge

  ImGuiContext* context = nullptr;
  std::string text;
};

} // namespace rubble::test
