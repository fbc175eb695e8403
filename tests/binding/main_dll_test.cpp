// The built main.dll, loaded by the stand-in loader into a process with the analysed game: it binds
// and says so in UE4SS.log. Its statics are its own, so the test reads only what it writes.

#include "tests/binding/binding_fixture.h"

#include "sim/loader/loader.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace rubble::test {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class MainDll : public BindingFixture {
protected:
  void SetUp() override {
    BindingFixture::SetUp();
    char pattern[] = "/tmp/rubble-maindll-XXXXXX";
    gameDir = ::mkdtemp(pattern);
    const fs::path dlls = gameDir / "Mods" / RUBBLE_MOD_FOLDER_NAME / "dlls";
    fs::create_directories(dlls);
    fs::copy_file(RUBBLE_MAIN_DLL, dlls / "main.dll");
    std::ofstream(gameDir / "Mods" / "mods.txt") << RUBBLE_MOD_FOLDER_NAME << " : 1\n";
  }
  void TearDown() override {
    BindingFixture::TearDown();
    fs::remove_all(gameDir);
  }

  fs::path gameDir;
};

TEST_F(MainDll, BindsToTheDefaultGameAndSaysItIsReady) {
  makeWorld();
  {
    sim::loader::Loader loader(gameDir, {.console = false});
    ASSERT_EQ(loader.loadMods(), 1);
    loader.setEngineReady();
    loader.updateOnce();
    loader.unloadMods();
  }
  const std::string log = readFile(gameDir / "UE4SS.log");
  for (const std::string& line : verifiedGroupLines())
    EXPECT_NE(log.find("[KorvexVoxel] " + line), std::string::npos) << line;
  EXPECT_NE(log.find("[KorvexVoxel] ready - press the menu hotkey in game (default F6)"), std::string::npos);
  EXPECT_EQ(log.find("NOT verified"), std::string::npos);
  EXPECT_EQ(log.find("missing"), std::string::npos);
  EXPECT_TRUE(fs::exists(gameDir / "Mods" / RUBBLE_MOD_FOLDER_NAME / "KorvexZIZErezoVuzazivoRudidEzevezidivi.ini"));
  for (const std::string& line : verifiedGroupLines())
    EXPECT_EQ(count(line), 1) << "the mod's lines reach every default device: " << line;
}

} // namespace
} // namespace rubble::test
