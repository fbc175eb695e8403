#pragma once
// What one lab run found: everything the report, the table and the plot show. All of it but the
// measured times follows from the run's inputs alone.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvex_sim::lab {

// Who broke a chunk: the weapons (the game's own reaction to a hit), the mod (inside its frame in
// the game mode's tick), or the rest of the game's frame.
enum class Cause : std::uint8_t { Weapons, Mod, Game };
inline constexpr int kCauses = 3;
const char* causeName(Cause cause);

// Why a building came down: its lost share passed its threshold as the game checks it after a
// break (the game's own rate, or the rate the mod scaled), or the mod brought it down itself (its
// ruins rule or a chain reaction).
enum class Collapse : std::uint8_t { GameThreshold, ModRule };
inline constexpr int kCollapseKinds = 2;
const char* collapseName(Collapse kind);

struct BuildingOutcome {
  std::string name;
  std::uint32_t chunks = 0;
  std::uint32_t lostAtEnd = 0; // chunks broken or fallen when the run ended
  std::uint64_t broken[kCauses] = {};
  std::uint64_t collapses[kCollapseKinds] = {};
};

struct Marker {
  std::uint64_t frame = 0;
  Collapse kind = Collapse::GameThreshold;
  Cause by = Cause::Weapons; // whose turn of the frame it came in
  std::uint32_t building = 0;
};

using Counter = std::pair<std::string, std::uint64_t>;

struct RunResult {
  std::string label; // "mod", "vanilla", "preset cinematic"
  bool mods = false;
  std::string scenario;
  std::uint64_t seed = 0;
  std::uint64_t frames = 0;
  double gameSeconds = 0;
  std::vector<std::pair<std::string, std::string>> settings; // key, value as the INI holds it
  std::vector<Counter> counters;                             // in a fixed order
  std::vector<Counter> modCounts;                            // the mod's own account ("session: " line)
  std::vector<BuildingOutcome> buildings;
  std::vector<Marker> collapses;

  // Measured, not derived: differ from run to run.
  float budgetMs = 0;                 // the mod's WorkBudgetMs (0 for the game alone)
  std::vector<float> modWorkMs;       // per frame
  std::vector<float> gameWorkMs;      // per frame: the rest of the frame
  double wallSeconds = 0;             // the stepping loop, start to end
  double labSeconds = 0;              // of that, the lab's own bookkeeping
  double pictureSeconds = 0;          // and the pictures it drew (--frames), apart
  std::vector<std::pair<std::string, double>> modTimes; // the mod's own figures in ms
};

// A run's result as lines for the process that compares two runs, and back.
std::string writeResultText(const RunResult& result);
bool readResultText(const std::string& text, RunResult& out, std::string& error);

} // namespace korvex_sim::lab
