#include "tools/korvex-sim/game_folder.h"

#include <fstream>

namespace korvex_sim {

bool prepareGameFolder(const std::filesystem::path& game, const std::filesystem::path& builtMods, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path mods = game / "Mods";
  if (fs::exists(mods, ec))
    return true;
  fs::create_directories(mods, ec);
  if (ec) {
    error = "cannot create " + mods.string() + ": " + ec.message();
    return false;
  }
  std::string modsTxt;
  for (const auto& entry : fs::directory_iterator(builtMods, ec)) {
    if (!entry.is_directory())
      continue;
    const std::string folder = entry.path().filename().string();
    fs::copy(entry.path(), mods / folder, fs::copy_options::recursive, ec);
    if (ec) {
      error = "cannot copy " + entry.path().string() + ": " + ec.message();
      return false;
    }
    modsTxt += folder + " : 1\n";
  }
  if (ec) {
    error = "cannot read the built mods in " + builtMods.string() + ": " + ec.message();
    return false;
  }
  std::ofstream out(mods / "mods.txt", std::ios::binary);
  out << modsTxt;
  if (!out) {
    error = "cannot write " + (mods / "mods.txt").string();
    return false;
  }
  return true;
}

} // namespace korvex_sim
