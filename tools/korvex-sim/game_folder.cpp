/*
 * Prepares a game folder for a run and writes the mod's settings file. prepareGameFolder copies
 * each built mod folder into the game's Mods folder, together with a mods.txt line enabling each
 * one, unless Mods already exists. writeSettingsOptions reads the mod's INI, applies a preset and
 * KEY=VALUE settings, and writes the file back.
 */
#include "tools/korvex-sim/game_folder.h"

#include "settings/ini_file.h"
#include "tools/korvex-sim/settings_options.h"

#include <fstream>
#include <sstream>

namespace korvex_sim {

namespace {

namespace fs = std::filesystem;

// Copies every subfolder of builtMods whole, skips loose files, and lists each folder as "name :
// 1" in mods.txt. An error opening the directory leaves the loop empty and is caught after it.
bool fillModsFolder(const fs::path& mods, const fs::path& builtMods, std::string& error) {
  std::error_code ec;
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
  // Binary mode keeps each line ending in a bare newline. The stream is closed before it is
  // tested, so a failure while flushing is also seen.
  std::ofstream out(mods / "mods.txt", std::ios::binary);
  out << modsTxt;
  out.close();
  if (!out) {
    error = "cannot write " + (mods / "mods.txt").string();
    return false;
  }
  return true;
}

} // namespace

bool prepareGameFolder(const fs::path& game, const fs::path& builtMods, std::string& error) {
  std::error_code ec;
  const fs::path mods = game / "Mods";
  if (fs::exists(mods, ec))
    return true;
  // An existing Mods folder is taken as prepared, so it is filled under another name and appears
  // only once complete: a failed copy must not leave a half-made one for the next run to trust.
  const fs::path staging = game / "Mods.preparing";
  // Clears anything left by an earlier attempt that stopped midway; the error from this removal is
  // ignored.
  fs::remove_all(staging, ec);
  if (!fillModsFolder(staging, builtMods, error)) {
    fs::remove_all(staging, ec);
    return false;
  }
  fs::rename(staging, mods, ec);
  if (ec) {
    error = "cannot move " + staging.string() + " to " + mods.string() + ": " + ec.message();
    fs::remove_all(staging, ec);
    return false;
  }
  return true;
}

bool writeSettingsOptions(const std::filesystem::path& modFolder, const std::string& preset,
                          const std::vector<std::string>& sets, std::string& error, bool snapshot) {
  const std::filesystem::path ini = rubble::settingsFilePath(modFolder);
  rubble::Settings settings;
  // A missing or unreadable INI leaves the settings as constructed. The file is rewritten only
  // after the options apply, so a bad preset or setting leaves it as it was.
  if (std::ifstream in{ini, std::ios::binary}) {
    std::stringstream text;
    text << in.rdbuf();
    rubble::parseSettingsText(text.str(), settings, nullptr);
  }
  if (!applySettingsOptions(settings, preset, sets, error, snapshot))
    return false;
  std::ofstream out(ini, std::ios::binary | std::ios::trunc);
  out << rubble::buildSettingsText(settings);
  out.close();
  if (!out) {
    error = "cannot write the mod's settings file " + ini.string();
    return false;
  }
  return true;
}

} // namespace korvex_sim
