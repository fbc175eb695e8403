#pragma once
// The record through which start-up and the game thread hand results to the menu, the HUD and the
// overlay. Strings and lists are guarded by the status lock; flags and numbers are atomics read
// without it. Readers copy what they need under the lock and draw outside it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace rubble {

// One row of the mod page's list of code groups: what the group switches on, and whether the game's
// code it relies on is the build the mod was made for.
struct CodeGroupEntry {
  std::string title;
  std::string status; // "verified against this game build" or the group's first failure
  bool verified = false;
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

} // namespace rubble
