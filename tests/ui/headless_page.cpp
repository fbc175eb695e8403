/*
 * Runs the mod page in a Dear ImGui context of its own. SetUp builds the font atlas and parks the
 * mouse off-screen; each frame draws the page in a window filling the display and keeps its
 * captured text. The input helpers change the IO state between frames, since ImGui reads input
 * when a frame begins. The finders step the mouse over a grid, one frame per position, until the
 * text or the hovered id shows the target.
 */
#include "tests/ui/headless_page.h"

#include "tests/ui/page_text.h"
#include "ui/mod_page.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>

namespace rubble::test {

void HeadlessPage::SetUp() {
  context = ImGui::CreateContext();
  ImGui::SetCurrentContext(context);
  ImGuiIO& io = ImGui::GetIO();
  // No settings file of ImGui's own is read or written.
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(kWidth, kHeight);
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // The atlas must be built before the first NewFrame.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  // Off-screen, so nothing is hovered at the start.
  moveMouse(-100, -100);
}

void HeadlessPage::TearDown() {
  ImGui::DestroyContext(context);
  context = nullptr;
}

void HeadlessPage::frame() {
  ImGui::SetCurrentContext(context);
  // A fixed step of 1/60 s keeps the frames alike from run to run.
  ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
  ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
  beginTextCapture();
  ui::drawModPage(/*inHostTab=*/false);
  text = endTextCapture();
  ImGui::End();
  ImGui::Render();
}

void HeadlessPage::show(const char* label) {
  frame();
  // The tab is chosen through the text-capture helpers; two more frames let the switch take
  // effect.
  ASSERT_TRUE(selectTab(label)) << label;
  frame();
  frame();
}

void HeadlessPage::moveMouse(float x, float y) { ImGui::GetIO().MousePos = ImVec2(x, y); }

void HeadlessPage::click(float x, float y) {
  moveMouse(x, y);
  frame();
  // Press and release on separate frames, so ImGui sees a press followed by a release.
  ImGui::GetIO().MouseDown[0] = true;
  frame();
  ImGui::GetIO().MouseDown[0] = false;
  frame();
}

void HeadlessPage::drag(float x0, float x1, float y) {
  moveMouse(x0, y);
  frame();
  ImGui::GetIO().MouseDown[0] = true;
  frame();
  for (int i = 1; i <= 4; ++i) {
    // Four steps; from x0 100 to x1 300 the mouse goes to 150, 200, 250 and 300.
    moveMouse(x0 + (x1 - x0) * static_cast<float>(i) / 4.0f, y);
    frame();
  }
  ImGui::GetIO().MouseDown[0] = false;
  frame();
}

float HeadlessPage::findSetting(const char* section, const char* key) {
  const std::string wanted = std::string("INI: [") + section + "] " + key;
  // Rows 4 pixels apart; each position costs one frame.
  for (float y = 2; y < kHeight; y += 4) {
    // A check box is narrow: its box is near the left edge.
    for (float x : {kWidgetX, 20.0f}) {
      moveMouse(x, y);
      frame();
      if (text.find(wanted) != std::string::npos)
        return y;
    }
  }
  return -1;
}

bool HeadlessPage::findButton(const char* tab, const char* label, float& x, float& y) {
  ImGuiContext& g = *context;
  ImGuiID tabId = 0;
  for (int n = 0; n < g.TabBars.GetMapSize(); ++n)
    if (ImGuiTabBar* bar = g.TabBars.TryGetMapData(n))
      for (ImGuiTabItem& item : bar->Tabs)
        if (std::strcmp(bar->GetTabName(&item), tab) == 0)
          tabId = item.ID;
  // The tab's content is drawn under its id.
  const ImGuiID id = ImHashStr(label, 0, tabId);
  for (float yy = 2; yy < kHeight; yy += 4) {
    // Columns 60 pixels apart.
    for (float xx = 20; xx < kWidth; xx += 60) {
      moveMouse(xx, yy);
      frame();
      if (g.HoveredId == id) {
        x = xx;
        y = yy;
        return true;
      }
    }
  }
  return false;
}

void HeadlessPage::clickComboEntry(int index) {
  // A list opens hidden for a frame while it measures itself.
  frame();
  frame();
  // The popup window name ImGui gives the open combo's list.
  ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
  ASSERT_NE(popup, nullptr);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float row = ImGui::GetFontSize() + style.ItemSpacing.y;
  // Each row is the font size plus the vertical item spacing; the click lands in the middle of row
  // index.
  click(popup->Pos.x + 10, popup->Pos.y + style.WindowPadding.y + row * static_cast<float>(index) +
                               ImGui::GetFontSize() * 0.5f);
}

} // namespace rubble::test
