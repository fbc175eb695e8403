#pragma once
// What the korvex-sim tests share: a fresh game folder for each test, and the mod's files in it.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace rubble::test {

inline const char* const kFolder = "KorvexZIZErezoVuzazivoRudidEzevezidivi";

inline std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct GameFolderTest : ::testing::Test {
  std::filesystem::path game;
  void SetUp() override {
    char tmpl[] = "/tmp/rubble-game-XXXXXX";
    game = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(game); }
  std::filesystem::path ini() const { return game / "Mods" / kFolder / (std::string(kFolder) + ".ini"); }
};

} // namespace rubble::test
