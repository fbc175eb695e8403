#pragma once
// The settings file KorvexZIZErezoVuzazivoRudidEzevezidivi.ini in the mod's folder: a self-documenting
// text written in full on every save (through a temporary file, so a reader never sees half a file)
// and a forgiving reader that applies what it understands and reports the rest.

#include "settings/settings.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rubble {

inline constexpr std::uint64_t kMaxSettingsFileBytes = 16u * 1024u * 1024u;
inline constexpr std::string_view kSettingsFileName = "KorvexZIZErezoVuzazivoRudidEzevezidivi.ini";

// The INI path of a mod folder.
std::filesystem::path settingsFilePath(const std::filesystem::path& modFolder);

// The whole file text for the current values of `s`.
std::string buildSettingsText(const Settings& s);

// What a parse could not apply: one warning per unknown key or bad value ("Section.Key" or
// "Section.Key (bad value)"). Only the first few are kept as texts, in file order: a corrupt file can
// hold millions, and nobody reads more than the start-up log lists.
struct SettingsWarnings {
  static constexpr std::size_t kMaxListed = 100;
  std::vector<std::string> listed; // the first kMaxListed warnings
  std::size_t count = 0;           // all of them
};

// Applies `text` to `s`; returns how many values were applied. Adds to `warnings` when it is given.
// Takes any bytes.
int parseSettingsText(std::string_view text, Settings& s, SettingsWarnings* warnings);

// The player's save ("Save settings now"): writes the file (temporary file, then replace). True when
// the file was replaced, also a file start-up could not read; the auto-save may write again after
// it. Any thread.
[[nodiscard]] bool saveSettings();
// Reads and applies the file. True when it could be read, whatever it held; the auto-save may write
// again after that. Any thread.
[[nodiscard]] bool reloadSettings();

// Start-up: stores the path, loads the file (or creates it with the defaults when it is missing) and
// logs what it did. An existing file that cannot be read may still hold the player's settings: it is
// left alone, also by the auto-save until saveSettings() or a reload that reads it, and meanwhile
// ModStatus::settingsFileNote tells the mod page why.
void loadSettingsAtStartup(const std::filesystem::path& modFolder);

// Once per game frame: saves about one second after the last change, when AutoSave is on, unless
// the file is one start-up could not read.
void autoSaveTick(double now);

// Held for the whole of a save and of a reload. Taken before the status lock.
std::mutex& settingsFileLock();

struct AutoSaveState {
  std::uint32_t lastRevision = 0;
  std::uint32_t savedRevision = 0;
  double lastRevisionChange = 0.0;
  // Set once the start-up load has run. Before that there is no path to save to, and a save would
  // overwrite the player's file with the defaults, so the tick does nothing.
  bool armed = false;
};
// The auto-save bookkeeping (owned by whoever calls autoSaveTick).
AutoSaveState& autoSaveState();

} // namespace rubble
