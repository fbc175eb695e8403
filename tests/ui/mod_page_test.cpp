// The mod page's widgets as a player uses them: presets, sliders, the key choice, tooltips, and the
// buttons that save, reload and reset the settings.

#include "core/mod_status.h"
#include "settings/ini_file.h"
#include "settings/settings.h"
#include "tests/ui/headless_page.h"
#include "ui/setting_widgets.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

namespace {

using namespace rubble;
using rubble::test::HeadlessPage;

bool shows(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Snapshots every setting's value, indexed by its definition's index, so before and after can be
// compared whole.
std::array<float, kSettingCount> allValues() {
  std::array<float, kSettingCount> v{};
  for (const SettingDef& def : settingDefs)
    v[def.index] = settings().value(def.index);
  return v;
}

struct Page : HeadlessPage {
  // Each test starts from default settings and an empty notice queue, the queue cleared under the
  // status lock.
  void SetUp() override {
    HeadlessPage::SetUp();
    settings().resetAll();
    std::lock_guard guard(modStatus().lock);
    modStatus().notices.clear();
  }
  void TearDown() override {
    settings().resetAll();
    HeadlessPage::TearDown();
  }
  // The newest notice's text, or an empty string when none is queued.
  std::string lastNotice() {
    std::lock_guard guard(modStatus().lock);
    return modStatus().notices.empty() ? std::string() : modStatus().notices.back().text;
  }
};

TEST_F(Page, CustomKeepsEveryValueAPresetRewritesThemAndASliderMakesItCustomAgain) {
  // A non-default radius of 20 shows whether picking Custom changes any value.
  settings().set(SettingId::BlastRadius, 20);
  show("Overview");
  const float preset = findSetting("General", "Preset");
  ASSERT_GT(preset, 0);
  auto before = allValues();
  click(kWidgetX, preset);
  clickComboEntry(0); // Custom
  auto after = allValues();
  EXPECT_EQ(settings().integer(SettingId::Preset), 0);
  // Only the preset itself may differ after choosing Custom.
  before[static_cast<std::size_t>(SettingId::Preset)] = 0;
  EXPECT_EQ(after, before) << "Custom has no values of its own";

  click(kWidgetX, preset);
  clickComboEntry(1); // Vanilla+
  EXPECT_EQ(settings().integer(SettingId::Preset), 1);
  // Vanilla+ writes its own values: radius 5 and chain off.
  EXPECT_EQ(settings().value(SettingId::BlastRadius), 5.0f);
  EXPECT_EQ(settings().integer(SettingId::ChainEnabled), 0);
  // Another frame is drawn so the page text shows the new preset name.
  frame();
  EXPECT_TRUE(shows(text, "Vanilla+"));

  show("Blast");
  const float radius = findSetting("Blast", "BlastRadius");
  ASSERT_GT(radius, 0);
  // Dragging the radius slider 250 px right raises it above 5 and turns the preset back to Custom.
  drag(kWidgetX, kWidgetX + 250, radius);
  EXPECT_GT(settings().value(SettingId::BlastRadius), 5.0f);
  EXPECT_EQ(settings().integer(SettingId::Preset), 0) << "a hand-tuned value is no preset any more";
  show("Overview");
  EXPECT_TRUE(shows(text, "Custom"));
}

TEST_F(Page, TooltipsGiveTheTextTheRangeOrDefaultAndTheIniKey) {
  struct Case {
    const char* tab;
    const char* section;
    const char* key;
    const char* defaultLine;
  };
  // Each setting's hover text should hold its range and default, or just its default for a switch
  // or a choice.
  const Case cases[] = {
      {"Blast", "Blast", "BlastEnabled", "Default: On"},
      {"Blast", "Blast", "BlastRadius", "Range 1.00 - 40.00, default 8.00"},
      {"Blast", "Blast", "BlastShape", "Default: Sphere"},
      {"Blast", "Blast", "BlastMaxChunks", "Range 1 - 200, default 24"},
      {"HUD + Online", "HUD", "HudStats", "Default: Off"},
      {"Overview", "General", "MenuHotkey", "Default: F6"},
  };
  for (const Case& c : cases) {
    show(c.tab);
    ASSERT_GT(findSetting(c.section, c.key), 0) << c.key;
    EXPECT_TRUE(shows(text, c.defaultLine)) << c.key << "\n" << text;
    const SettingDef* def = nullptr;
    for (const SettingDef& d : settingDefs)
      if (std::string(d.key) == c.key)
        def = &d;
    // The key must exist in settingDefs; only the first 40 characters of its tooltip are looked
    // for.
    EXPECT_TRUE(shows(text, std::string(def->tooltip).substr(0, 40))) << c.key;
  }
}

TEST_F(Page, AHotkeyWithoutANameShowsItsCodeAndTheComboOffersTheNamedOnes) {
  // 0x41 has no name among the hotkey choices, so the page writes it as "VK 0x41" in every place
  // it shows the key.
  settings().set(SettingId::MenuHotkey, 0x41);
  show("Overview");
  EXPECT_TRUE(shows(text, "(VK 0x41 or Esc closes the menu)"));
  const float hotkey = findSetting("General", "MenuHotkey");
  ASSERT_GT(hotkey, 0);
  EXPECT_TRUE(shows(text, "VK 0x41")) << "the combo's preview";
  EXPECT_TRUE(shows(text, "Default: F6"));
  show("Status");
  EXPECT_TRUE(shows(text, "Menu hotkey: VK 0x41 (Overview tab)   |   Esc closes the menu"));

  show("Overview");
  const std::uint32_t revision = settings().revision();
  click(kWidgetX, hotkey);
  // Entry 6 of the combo is F7, whose code is 0x76.
  clickComboEntry(6); // F7
  EXPECT_EQ(settings().integer(SettingId::MenuHotkey), 0x76);
  EXPECT_EQ(settings().revision(), revision + 2) << "the value and one step more";
  // The preset stays at 2, the default after resetAll, because changing the hotkey tunes nothing.
  EXPECT_EQ(settings().integer(SettingId::Preset), 2) << "the hotkey is no tuning value";
}

TEST_F(Page, SlidersShowAsManyDecimalsAsTheirRangeNeeds) {
  struct Case {
    float min, max;
    const char* format;
  };
  // By these cases: a span of 1 gets three decimals, spans of 1.4 and 10 get two, and spans of
  // 10.1 and more get one.
  for (const Case& c : {Case{30, 2000, "%.1f"}, Case{0, 1, "%.3f"}, Case{0.6f, 2, "%.2f"}, Case{0, 10, "%.2f"}, Case{0, 40, "%.1f"},
                        Case{0.1f, 10.2f, "%.1f"}})
    EXPECT_STREQ(ui::sliderFormat(c.min, c.max), c.format) << c.min << " - " << c.max;
  show("Debris");
  // Default values as the sliders show them: 250 with one decimal and 0.04 with three.
  EXPECT_TRUE(shows(text, "250.0")) << "ChunkMaxDistance, 30 - 2000";
  show("Blast");
  EXPECT_TRUE(shows(text, "0.040")) << "BlastMinHit, 0 - 1";
}

TEST_F(Page, ResetPutsBackEveryDefaultAlsoTheHotkeyTheScaleAndTheHud) {
  // Settings outside the presets are changed as well, and then preset 4 rewrites the tuning
  // values.
  settings().set(SettingId::MenuHotkey, 0x77);
  settings().set(SettingId::UiScale, 1.5f);
  settings().set(SettingId::HudStats, 1);
  settings().set(SettingId::HudRange, 300);
  settings().applyPreset(4);
  show("Overview");
  float x = 0, y = 0;
  ASSERT_TRUE(findButton("Overview", "Reset all settings to defaults", x, y));
  click(x, y);
  // Every definition goes back to its default, including the hotkey, the scale and the HUD
  // switches.
  for (const SettingDef& def : settingDefs)
    EXPECT_EQ(settings().value(def.index), def.defaultValue) << def.key;
  frame();
  // After a new frame, the page names Realistic as the preset that reset brings back.
  EXPECT_TRUE(shows(text, "Realistic"));
  EXPECT_EQ(lastNotice(), "") << "no notice for a reset";
}

TEST_F(Page, SaveAndReloadSayWhetherTheFileCouldBeUsed) {
  // The folder name carries the process id, so runs going on side by side do not share a settings
  // file.
  const auto folder = std::filesystem::temp_directory_path() / ("rubble-page-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  loadSettingsAtStartup(folder);
  settings().set(SettingId::BlastRadius, 12.5f);
  show("Overview");
  float saveX = 0, saveY = 0, reloadX = 0, reloadY = 0;
  ASSERT_TRUE(findButton("Overview", "Save settings now", saveX, saveY));
  ASSERT_TRUE(findButton("Overview", "Reload settings from file", reloadX, reloadY));
  click(saveX, saveY);
  EXPECT_EQ(lastNotice(), "Settings saved");
  settings().set(SettingId::BlastRadius, 3);
  // Reload brings back the 12.5 that was saved and drops the 3 set afterwards.
  click(reloadX, reloadY);
  EXPECT_EQ(lastNotice(), "Settings reloaded from the INI");
  EXPECT_EQ(settings().value(SettingId::BlastRadius), 12.5f);

  // With the file gone, reload fails and says so.
  std::filesystem::remove(settingsFilePath(folder));
  click(reloadX, reloadY);
  EXPECT_EQ(lastNotice(), "Could not read the settings file");
  // A folder standing at the file's path makes the save fail, so the write failure's notice can be
  // checked.
  std::filesystem::create_directories(settingsFilePath(folder)); // a folder where the file should be
  click(saveX, saveY);
  EXPECT_EQ(lastNotice(), "Could not write the settings file");
  std::filesystem::remove_all(folder);
  std::lock_guard guard(modStatus().lock);
  modStatus().settingsPath.clear();
}

} // namespace
