#pragma once
// --preset NAME and --set KEY=VALUE: the mod's settings for a run, checked against the mod's own
// settings table (writing them into the game folder is game_folder.h's).

#include "settings/settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace korvex_sim {

// The preset (1-5) a name stands for: "vanilla+", "realistic", "cinematic", "total-annihilation",
// "performance", case, spaces, '-' and '_' ignored; -1 when it names none.
int presetByName(std::string_view name);
// The names presetByName takes, for messages.
const char* presetNames();

// One KEY=VALUE checked against the settings table: the setting's index and its value. A value is a
// number inside the setting's range (whole for Int, Choice and Key; 0 or 1 for Bool), a Choice's
// item text or a Key's name. False with a reason naming the key otherwise.
bool readAssignment(std::string_view text, std::size_t& index, float& value, std::string& error);

// The preset first, then each assignment in order; a tuning value set by hand after a preset makes
// the preset "Custom", as in the menu, unless the assignments are a `snapshot` of every value (a
// recording's), which holds its own Preset. False with a reason for the first one refused.
bool applySettingsOptions(rubble::Settings& settings, const std::string& preset, const std::vector<std::string>& sets,
                          std::string& error, bool snapshot = false);

} // namespace korvex_sim
