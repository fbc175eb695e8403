#pragma once
// A Dear ImGui frame without a window for the HUD: the test publishes into ModStatus what the game
// thread would, draws one HUD frame and reads back the background draw list.

#include "core/mod_status.h"
#include "mod/host/os.h"
#include "settings/settings.h"
#include "tests/ui/drawn_texts.h"
#include "ui/hud.h"
#include "ui/hud_texts.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <mutex>

namespace rubble::test {

inline void clearModStatus() {
  ModStatus& s = modStatus();
  std::lock_guard guard(s.lock);
  s.notices.clear();
  s.labels.clear();
  s.stats = {};
  s.camera = {};
  s.statsPublishedAt = 0;
}

// What the game thread's status update hands over: counters, camera and labels, published now.
inline void publishStatus(const DestructionStats& stats, const CameraBlock& camera,
                          std::vector<IntegrityLabel> labels = {}, double age = 0) {
  ModStatus& s = modStatus();
  std::lock_guard guard(s.lock);
  s.stats = stats;
  s.camera = camera;
  s.labels = std::move(labels);
  s.statsPublishedAt = host::performanceSeconds() - age;
}

inline void setSwitches(bool enabled, bool toasts, bool stats, bool integrity) {
  settings().set(SettingId::Enabled, enabled ? 1.0f : 0.0f);
  settings().set(SettingId::ShowToasts, toasts ? 1.0f : 0.0f);
  settings().set(SettingId::HudStats, stats ? 1.0f : 0.0f);
  settings().set(SettingId::HudIntegrity, integrity ? 1.0f : 0.0f);
}

class HudFrame : public ::testing::Test {
protected:
  void SetUp() override {
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    clearModStatus();
    setSwitches(true, true, false, false);
  }
  void TearDown() override {
    ImGui::DestroyContext(context);
    clearModStatus();
    setSwitches(true, true, false, false);
  }

  // One HUD frame at the display size, read back from the background draw list.
  DrawnList draw(float ratio = 1.0f) {
    ImGui::NewFrame();
    fontSize = ImGui::GetFontSize() * ratio;
    ui::drawHud(width, height, ratio);
    DrawnList drawn = readDrawList(*ImGui::GetBackgroundDrawList(), *ImGui::GetFont(),
                                   {ui::kNoticeBoxColour, ui::kPanelBoxColour, ui::kLabelBoxColour});
    ImGui::EndFrame();
    return drawn;
  }

  ImGuiContext* context = nullptr;
  float width = 1280, height = 720;
  float fontSize = 0; // F of the last frame drawn
};

} // namespace rubble::test
