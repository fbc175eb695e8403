#pragma once
// How the loader reads Mods/mods.txt: which mods it starts, and in what order.

#include "sim/sim_api.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim::loader {

struct ModsTxtEntry {
  std::string name;
  bool on = false;
};

// Reads mods.txt the way the loader does: comment lines (';' anywhere) and lines of 4 characters or
// fewer are ignored, spaces are dropped, "Name : 1" switches a mod on.
SIM_API std::vector<ModsTxtEntry> parse_mods_txt(std::string_view text);

} // namespace sim::loader
