#pragma once
// The record through which start-up and the game thread hand results to the menu, the HUD and the
// overlay. Strings and lists are guarded by the status lock; flags and numbers are atomics read
// without it. Readers copy what they need under the lock and draw outside it.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rubble {

// One row of the mod page's list of code groups: what the group switches on, and whether the game's
// code it relies on is the build the mod was made for.
struct CodeGroupEntry {
  std::string title;
  std::string status; // "verified against this game build" or the group's first failure
  bool verified = false;
};

// Player 0's camera as the destruction frame last read it; the HUD projects labels with it.
struct CameraBlock {
  float x = 0, y = 0, z = 0;
  float pitch = 0, yaw = 0; // degrees
  float fov = 90;           // degrees
  bool valid = false;
};

// A short on-screen notice and when it goes (monotonic seconds).
struct Notice {
  std::string text;
  double expiresAt = 0;
};
inline constexpr std::size_t kMaxNotices = 6;
inline constexpr double kNoticeSeconds = 4.0;

// A floating label over a damaged building near the camera: where it floats (game units), how much
// of the building stands, and the intact percentage at which it comes down (-1: never).
struct IntegrityLabel {
  float x = 0, y = 0, z = 0;
  float intact = 100;
  float fallsBelow = -1;
  std::uint8_t collapsing = 0;
};
inline constexpr std::size_t kMaxIntegrityLabels = 64;

// The destruction engine's numbers for the mod page and the HUD, copied in as one snapshot.
struct DestructionStats {
  std::int32_t watchedBuildings = 0, nearBuildings = 0, damagedBuildings = 0, chunksWatched = 0, propsTuned = 0;
  std::uint64_t brokenByShots = 0, brokenByBlast = 0, brokenByStructure = 0, brokenByChain = 0;
  std::int32_t collapses = 0, collapsesByRules = 0, collapsesByChain = 0;
  std::int32_t physicsChunksAlive = 0;
  std::uint64_t physicsChunksMade = 0, bursts = 0, skippedByBudget = 0;
  std::int32_t queuedActions = 0;
  float workMs = 0, workMsAverage = 0, budgetMs = 0, frameMs = 0, budgetFactor = 1;
};

struct ModStatus {
  std::mutex lock; // the status lock; taken after the settings file lock, never the other way round

  // Guarded by `lock`.
  std::filesystem::path modFolder;
  std::filesystem::path settingsPath; // empty until start-up has set it
  // Why saving needs the player's word, as a sentence for the mod page; empty while auto-save may
  // replace the file.
  std::string settingsFileNote;
  std::string statusLine = "Waiting for the game to finish starting up...";
  std::vector<CodeGroupEntry> codeGroups; // empty until the binding has checked the game's code
  std::string modeText;                   // online or offline, as the last check found
  bool offline = false;                   // what modeText says: the last check found a standalone game
  std::string debrisText;                 // the debris table's state
  CameraBlock camera;
  DestructionStats stats;
  std::vector<IntegrityLabel> labels; // at most kMaxIntegrityLabels, swapped in at each status update
  double statsPublishedAt = 0; // monotonic seconds
  std::deque<Notice> notices;  // oldest first, at most kMaxNotices

  // Read without the lock.
  std::atomic<bool> engineReady{false};
  std::atomic<std::int32_t> checksPassed{0};
  std::atomic<std::int32_t> checksFailed{0};
  std::atomic<float> frameTimeMs{16.7f};
  std::atomic<bool> overlayAlive{false};
};

// The process-wide record, created on first use.
ModStatus& modStatus();

// Copies of the guarded fields, taken under the status lock.
std::filesystem::path settingsPathCopy();
std::string settingsFileNoteCopy();
std::string statusLineCopy();
std::vector<CodeGroupEntry> codeGroupsCopy();

// Queues a notice for the HUD (while ShowToasts is on), pushing out the oldest of a full queue.
// Any thread; takes the status lock.
void postNotice(std::string_view text);

} // namespace rubble
