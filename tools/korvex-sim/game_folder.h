#pragma once
// Lays out a game folder the way the loader expects it: <game>/Mods/mods.txt and each mod's
// <game>/Mods/<folder>/dlls/main.dll; and writes the mod's settings for a run into its INI file,
// in the file's own format, so the mod reads them as if the player had saved them.

#include <filesystem>
#include <string>
#include <vector>

namespace korvex_sim {

// Copies every built mod under `builtMods` into `game`/Mods and lists each in mods.txt as on, unless
// `game`/Mods exists already (then the folder is used as it is). False with a reason on failure.
bool prepareGameFolder(const std::filesystem::path& game, const std::filesystem::path& builtMods, std::string& error);

// The INI file of `modFolder` with the preset and assignments applied over what it holds (the
// defaults when there is none). False with a reason when it cannot be written.
bool writeSettingsOptions(const std::filesystem::path& modFolder, const std::string& preset,
                          const std::vector<std::string>& sets, std::string& error, bool snapshot = false);

} // namespace korvex_sim
