#pragma once
// Lays out a game folder the way the loader expects it: <game>/Mods/mods.txt and each mod's
// <game>/Mods/<folder>/dlls/main.dll.

#include <filesystem>
#include <string>

namespace korvex_sim {

// Copies every built mod under `builtMods` into `game`/Mods and lists each in mods.txt as on, unless
// `game`/Mods exists already (then the folder is used as it is). False with a reason on failure.
bool prepareGameFolder(const std::filesystem::path& game, const std::filesystem::path& builtMods, std::string& error);

} // namespace korvex_sim
