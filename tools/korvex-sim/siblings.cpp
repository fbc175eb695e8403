/*
 * Installs built sibling mods into the game's Mods folder and switches each one on in
 * Mods/mods.txt. installSiblings maps each comma-separated name to its folder through a fixed
 * table and copies that folder recursively. It then rewrites mods.txt through switchedOn, one name
 * at a time in list order. The first failure stops it, and names before that one stay installed
 * and switched on.
 */
#include "tools/korvex-sim/siblings.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace korvex_sim {

namespace {

namespace fs = std::filesystem;

struct Sibling {
  const char* name;
  const char* folder;
};

// As siblings/CMakeLists.txt builds them.
constexpr Sibling kSiblings[] = {
    {"world", "KorvexEDFWorldBrothersWorldOptimization"},
    {"ai", "KorvexEDFWorldBrothersAI"},
    {"hit", "KorvexEDFWorldBrothersHitDetection"},
    {"subs", "KorvexEDFWorldBrothersSubtitles"},
    {"input", "KorvexEDFWorldBrothersInput"},
};

const Sibling* find(std::string_view name) {
  for (const Sibling& s : kSiblings) {
    if (name == s.name)
      return &s;
  }
  return nullptr;
}

// Splits on commas without trimming. "world,ai," gives "world" and "ai", because the trailing
// comma ends the loop. "world,,ai" yields an empty name, and " ai" keeps its space, so both of
// those fail the lookup.
std::vector<std::string_view> split(std::string_view list) {
  std::vector<std::string_view> names;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    names.push_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return names;
}

// The mods.txt text with `folder` switched on: its own line set to " : 1", or one appended.
std::string switchedOn(const std::string& text, const std::string& folder) {
  std::istringstream in(text);
  std::ostringstream out;
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    // Drops trailing blanks and '\r', so "KorvexEDFWorldBrothersAI \r" still matches. An all-blank
    // name makes npos + 1 wrap to 0 and empties it.
    name.erase(name.find_last_not_of(" \t\r") + 1);
    // Lines containing ';' are copied unchanged and never count as the folder's line.
    if (colon != std::string::npos && name == folder && line.find(';') == std::string::npos) {
      line = folder + " : 1";
      found = true;
    }
    out << line << '\n';
  }
  if (!found)
    out << folder << " : 1\n";
  return out.str();
}

} // namespace

const char* siblingNamesHelp() {
  return "world, ai (siblings of this build), hit (an older build: version-1 table only),\n"
         "                   subs (built with another Dear ImGui), input (hosts, then stops its overlay after 2 s)";
}

bool installSiblings(const fs::path& game, const fs::path& builtSiblings, std::string_view names, std::string& error) {
  const fs::path mods = game / "Mods";
  for (std::string_view name : split(names)) {
    const Sibling* sibling = find(name);
    if (sibling == nullptr) {
      error = "unknown sibling '" + std::string(name) + "'";
      return false;
    }
    std::error_code ec;
    fs::copy(builtSiblings / sibling->folder, mods / sibling->folder,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
      error = "cannot install " + std::string(sibling->folder) + ": " + ec.message();
      return false;
    }
    std::ifstream in(mods / "mods.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Closed before the truncating open below, which would otherwise empty the file still being
    // read. Each name rereads the file, so later names see the earlier edits.
    in.close();
    std::ofstream out(mods / "mods.txt", std::ios::binary | std::ios::trunc);
    out << switchedOn(text.str(), sibling->folder);
    if (!out) {
      error = "cannot write " + (mods / "mods.txt").string();
      return false;
    }
  }
  return true;
}

} // namespace korvex_sim
