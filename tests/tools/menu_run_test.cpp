// The mod's page driven as a player drives it, end to end in korvex-sim: scripted window messages
// into the game's window (and the loader's), through the overlay's window procedure and Dear ImGui,
// to the settings file the page saves.

#include "settings/ini_file.h"
#include "settings/settings.h"
#include "sim/graphics/image.h"
#include "sim/loader/loader.h"
#include "tests/support/frames.h"
#include "tests/tools/game_folder_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using rubble::test::kFolder;

using rubble::test::readFile;

struct MenuRun : rubble::test::GameFolderTest {
  void run(const std::string& args) const {
    const std::string cmd = std::string(KORVEX_SIM) + " --quiet --game '" + game.string() + "' " + args + " > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // A game folder whose settings do not save by themselves: only the page's button writes them.
  void prepareWithoutAutoSave() {
    run("--headless --seconds 0");
    std::string text = readFile(ini());
    const auto at = text.find("AutoSave = 1");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 12, "AutoSave = 0");
    std::ofstream(ini(), std::ios::binary | std::ios::trunc) << text;
  }
  static void expectIniHolds(const std::string& text, const rubble::Settings& expected) {
    rubble::Settings read;
    rubble::SettingsWarnings warnings;
    rubble::parseSettingsText(text, read, &warnings);
    EXPECT_EQ(warnings.count, 0u);
    for (const rubble::SettingDef& def : rubble::settingDefs)
      EXPECT_EQ(read.value(def.index), expected.value(def.index)) << def.key;
  }
};

TEST_F(MenuRun, APlayerPicksVanillaPlusAndSavesThroughTheGameWindow) {
  prepareWithoutAutoSave();
  const fs::path frames = rubble::test::testFramePath("settings-demo").parent_path() / "settings-demo";
  fs::remove_all(frames);
  // Seconds to spare after the last step: on a loaded machine the frames come slowly.
  run("--seconds 13 --frames '" + frames.string() + "' --frame-every 8 --input " KORVEX_SIM_SETTINGS_DEMO);

  // The slider moved the radius first; the preset then rewrote every tuning value.
  rubble::Settings expected;
  expected.set(rubble::SettingId::AutoSave, 0);
  expected.applyPreset(1);
  expectIniHolds(readFile(ini()), expected);

  // Frames of each step, the menu open in the middle of the run and closed at its end.
  int withMenu = 0, frameCount = 0;
  fs::path last;
  for (const auto& entry : fs::directory_iterator(frames)) {
    sim::graphics::Image image;
    ASSERT_TRUE(sim::graphics::read_png(entry.path(), image));
    ++frameCount;
    withMenu += rubble::test::overlayTitleBarPixels(image) > 0 ? 1 : 0;
    last = std::max(last, entry.path());
  }
  EXPECT_GT(frameCount, 8);
  EXPECT_GT(withMenu, 4);
  sim::graphics::Image closed;
  ASSERT_TRUE(sim::graphics::read_png(last, closed));
  EXPECT_EQ(rubble::test::overlayTitleBarPixels(closed), 0) << "Esc closed the menu: " << last;
}

TEST_F(MenuRun, TheLoadersWindowIsDrawnAndTakesInputToo) {
  prepareWithoutAutoSave();
  const fs::path pictures = game / "loader-frames";
  run("--headless --seconds 9 --loader-frames '" + pictures.string() + "' --loader-input " KORVEX_SIM_LOADER_DEMO);
  rubble::Settings expected;
  expected.set(rubble::SettingId::AutoSave, 0);
  expected.set(rubble::SettingId::BlastEnabled, 0);
  expected.set(rubble::SettingId::Preset, 0); // a tuning value changed by hand: no preset any more
  expectIniHolds(readFile(ini()), expected);
  int count = 0;
  for (const auto& entry : fs::directory_iterator(pictures)) {
    sim::graphics::Image image;
    EXPECT_TRUE(sim::graphics::read_png(entry.path(), image)) << entry.path();
    EXPECT_EQ(image.width, 1280);
    ++count;
  }
  EXPECT_GT(count, 2);
}

TEST_F(MenuRun, UntickingStartWithTheGameSwitchesASiblingOffForTheNextStart) {
  run("--seconds 6 --siblings world,ai --input " KORVEX_SIM_SWITCH_OFF_AI);
  const std::string modsTxt = readFile(game / "Mods" / "mods.txt");
  EXPECT_NE(modsTxt.find("KorvexEDFWorldBrothersAI : 0\n"), std::string::npos) << modsTxt;
  EXPECT_NE(modsTxt.find("KorvexEDFWorldBrothersWorldOptimization : 1\n"), std::string::npos) << modsTxt;
  EXPECT_FALSE(fs::exists(game / "Mods" / "mods.txt.korvex-tmp"));
  const std::string log = readFile(game / "UE4SS.log");
  EXPECT_NE(log.find("universal menu: KorvexEDFWorldBrothersAI stays switched off from the next game start (no "
                     "enabled.txt, 1 mods.txt line(s) set to 0)"),
            std::string::npos)
      << log;
  // What the loader starts next time.
  sim::loader::Loader::Options quiet;
  quiet.console = false;
  const auto folders = sim::loader::Loader(game, quiet).enabledModFolders();
  EXPECT_EQ(std::count(folders.begin(), folders.end(), "KorvexEDFWorldBrothersAI"), 0);
  EXPECT_EQ(std::count(folders.begin(), folders.end(), "KorvexEDFWorldBrothersWorldOptimization"), 1);
  EXPECT_EQ(std::count(folders.begin(), folders.end(), kFolder), 1);
}

} // namespace
