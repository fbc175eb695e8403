// korvex-sim end to end: the stand-in loader loads the built main.dll into a fresh game folder.

#include "settings/ini_file.h"
#include "settings/settings.h"
#include "tools/korvex-sim/game_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const kFolder = "KorvexZIZErezoVuzazivoRudidEzevezidivi";

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct SimRun : ::testing::Test {
  fs::path game;
  void SetUp() override {
    char tmpl[] = "/tmp/rubble-sim-XXXXXX";
    game = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(game); }
  fs::path ini() const { return game / "Mods" / kFolder / (std::string(kFolder) + ".ini"); }
  fs::path log() const { return game / "UE4SS.log"; }
  // Runs the stand-in game headless and returns what it printed.
  std::string run(double seconds = 0.5, const std::string& extra = "") const {
    std::string cmd = std::string(KORVEX_SIM) + " --quiet --headless --game '" + game.string() + "' --seconds " +
                      std::to_string(seconds) + " " + extra;
    std::string out;
    FILE* pipe = ::popen(cmd.c_str(), "r");
    EXPECT_NE(pipe, nullptr) << cmd;
    if (pipe == nullptr)
      return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr)
      out += buf;
    EXPECT_EQ(::pclose(pipe), 0) << cmd;
    return out;
  }
  void replaceInIni(const std::string& from, const std::string& to) const {
    std::string text = readFile(ini());
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), to);
    std::ofstream(ini(), std::ios::binary) << text;
  }
};

TEST_F(SimRun, FirstRunCreatesTheDefaultFileSecondRunLoadsItUnchanged) {
  run();
  ASSERT_TRUE(fs::exists(ini()));
  rubble::Settings defaults;
  const std::string created = readFile(ini());
  EXPECT_EQ(created, rubble::buildSettingsText(defaults));
  std::string log1 = readFile(log());
  EXPECT_NE(log1.find("[KorvexVoxel] created default settings file " + ini().string()), std::string::npos) << log1;
  // The mod binds to the stand-in game and verifies its code.
  for (const char* group : {"core", "collapse", "debris", "props"})
    EXPECT_NE(log1.find(std::string("[KorvexVoxel] code group '") + group + "': verified"), std::string::npos) << group;
  EXPECT_NE(log1.find("[KorvexVoxel] ready - press the menu hotkey in game (default F6)"), std::string::npos) << log1;

  fs::remove(log());
  run();
  std::string log2 = readFile(log());
  EXPECT_NE(log2.find("[KorvexVoxel] settings loaded (56 values) from " + ini().string()), std::string::npos)
      << log2;
  EXPECT_EQ(log2.find("unknown setting ignored"), std::string::npos);
  EXPECT_EQ(readFile(ini()), created);
}

TEST_F(SimRun, ReportsABadValue) {
  run();
  replaceInIni("\nEnabled = 1\n", "\nEnabled = on\n");
  fs::remove(log());
  run();
  std::string text = readFile(log());
  EXPECT_NE(text.find("[KorvexVoxel] settings loaded (55 values) from "), std::string::npos) << text;
  EXPECT_NE(text.find("[KorvexVoxel] unknown setting ignored: General.Enabled (bad value)"), std::string::npos)
      << text;
}

TEST_F(SimRun, ModSwitchedOffInModsTxtIsNotLoaded) {
  run();
  fs::remove(ini());
  fs::remove(log());
  std::ofstream(game / "Mods" / "mods.txt", std::ios::binary) << kFolder << " : 0\n";
  run();
  EXPECT_FALSE(fs::exists(ini()));
  EXPECT_EQ(readFile(log()).find("[KorvexVoxel]"), std::string::npos);
}

TEST_F(SimRun, PlaysTheScenarioWithTheGameAloneAndReportsWhatItDestroyed) {
  const std::string out = run(1.0, "--no-mods --scenario city --seed 7");
  EXPECT_NE(out.find("korvex-sim: scenario city, seed 7: "), std::string::npos) << out;
  EXPECT_NE(out.find("korvex-sim: chunks broken "), std::string::npos) << out;
  EXPECT_NE(out.find("korvex-sim: buildings collapsed "), std::string::npos) << out;
  EXPECT_EQ(readFile(log()).find("[KorvexVoxel]"), std::string::npos);
}

TEST_F(SimRun, TheModWatchesTheCityAndTheClosingLinesSayWhatItDid) {
  run();
  replaceInIni("\nLogLevel = 1\n", "\nLogLevel = 3\n");
  fs::remove(log());
  const std::string out = run(2.0, "--scenario city");
  const std::string text = readFile(log());
  EXPECT_NE(text.find(" watched: "), std::string::npos) << text;
  EXPECT_NE(text.find("[KorvexVoxel] offline game: every setting applies"), std::string::npos) << text;
  EXPECT_NE(out.find("korvex-sim: the mod's session: chunks broken "), std::string::npos) << out;
  EXPECT_NE(out.find(", props tuned 12, budget used p50 "), std::string::npos) << out;
}

// A preparation that fails must leave no Mods folder behind: the next run takes an existing one
// as prepared and would start with whatever half of it was copied.
TEST_F(SimRun, FailedPreparationLeavesNoModsFolderAndTheNextOneCompletes) {
  std::string error;
  EXPECT_FALSE(korvex_sim::prepareGameFolder(game, game / "no-built-mods", error));
  EXPECT_NE(error.find("no-built-mods"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(game / "Mods"));

  const fs::path built = game / "built";
  fs::create_directories(built / "Alpha" / "dlls");
  std::ofstream(built / "Alpha" / "dlls" / "main.dll") << "x";
  ASSERT_TRUE(korvex_sim::prepareGameFolder(game, built, error)) << error;
  EXPECT_TRUE(fs::exists(game / "Mods" / "Alpha" / "dlls" / "main.dll"));
  EXPECT_EQ(readFile(game / "Mods" / "mods.txt"), "Alpha : 1\n");
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(game), {}).size(), 2u) << "only built/ and Mods/ remain";
}

} // namespace
