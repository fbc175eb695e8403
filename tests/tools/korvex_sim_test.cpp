// korvex-sim end to end: the stand-in loader loads the built main.dll into a fresh game folder.

#include "settings/ini_file.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
  void run(double seconds = 0.5) const {
    std::string cmd = std::string(KORVEX_SIM) + " --quiet --game '" + game.string() + "' --seconds " +
                      std::to_string(seconds);
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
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

} // namespace
