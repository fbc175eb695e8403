#pragma once
// korvex-sim --siblings world,ai: installs test builds of the family's sibling mods into the game
// folder beside this mod and switches them on, so the loader starts them with it.

#include <filesystem>
#include <string>
#include <string_view>

namespace korvex_sim {

// The names --siblings takes and what each stands for, for the usage text.
const char* siblingNamesHelp();

// Copies each named sibling's folder from `builtSiblings` into <game>/Mods (replacing an older
// copy) and switches it on in Mods/mods.txt (its line added at the end, or set to 1). The list is
// comma-separated. False with `error` for an unknown name or a folder that cannot be written.
bool installSiblings(const std::filesystem::path& game, const std::filesystem::path& builtSiblings,
                     std::string_view names, std::string& error);

} // namespace korvex_sim
