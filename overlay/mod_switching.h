#pragma once
// Switching the family's mods on and off for the next game start. The loader starts a mod when its
// line in Mods/mods.txt says 1 or when its folder holds an enabled.txt. The hosting module finds its
// Mods folder, reads both, publishes one status record per mod folder for the universal menu, and
// carries out the menu's switch requests on the loader's update thread; the menu only queues them
// and copies what was published.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace rubble::overlay {

constexpr int kMaxModFolders = 16; // the seven known siblings and the folders of eight page slots

// What the files say about one mod folder.
struct ModFolderStatus {
  char folder[96] = {};
  bool dllPresent = false; // <folder>/dlls/main.dll is a file
  bool loaded = false;     // that library is loaded in this process
  bool enabledTxt = false; // <folder>/enabled.txt is a file
  std::uint8_t modsTxtValue = 255; // 1 on, 0 only off lines, 255 no line
  char version[24] = {};   // the loaded library's version, empty when not loaded
};

// A wish of the player for one folder: start it with the game or not.
struct FolderWish {
  char folder[96] = {};
  bool wanted = false;
  double time = 0;
};

// The published state, copied in one go for a menu frame. Fixed-size, so a copy never allocates.
struct SwitchingView {
  bool modsFolderFound = false;
  char modsFolder[1600] = {}; // UTF-8
  int recordCount = 0;
  ModFolderStatus records[kMaxModFolders];
  int pendingCount = 0; // wishes not yet seen by a refresh
  FolderWish pending[kMaxModFolders];
  int sessionCount = 0; // every wish of this session, the last per folder
  FolderWish session[kMaxModFolders];
  int failureCount = 0; // switches the files refused, until a later one for the folder works
  FolderWish failures[kMaxModFolders];
};

// Copies the published state under the siblings lock. Render thread (inside the overlay frame).
void copySwitchingView(SwitchingView& out);

// Queues a switch of `folder` for the next game start and records the wish. Returns at once; the
// files change at the next poll. Any thread.
void setStartWithGame(const char* folder, bool wanted);

// Carries out queued switches and refreshes the records when due: every 2 s while the menu shows,
// once after it closes or after a switch. Loader's update thread, while this module hosts.
void modSwitchingPoll(double now);

// The menu's sentence on a record ("UE4SS starts it with the game (mods.txt)."), into `out`.
void statusNote(const ModFolderStatus& record, char* out, std::size_t capacity);

// The Mods folder of a module at `modulePath` (<Mods>/<folder>/dlls/main.dll): three path components
// cut off at '\' or '/'; empty when the path has fewer.
std::u16string modsFolderOfModule(std::u16string_view modulePath);

// Uses `folder` as the Mods folder instead of the one found from this module's path (a process
// whose module does not sit in a Mods folder: tests and tools). Empty: find it again.
void useModsFolder(const std::filesystem::path& folder);

// Rewrites mods.txt in `modsFolder` as `text`, through a temporary file beside it that replaces the
// file in one step, and only while the file still holds `readText` (a file changed meanwhile is
// someone else's newer word). False, with the old file untouched and no temporary file left, when
// anything fails.
[[nodiscard]] bool replaceModsTxt(const std::filesystem::path& modsFolder, const std::string& readText,
                                  const std::string& text);

// Forgets every request, record and wish (a new start of the hosting module, and tests).
void resetModSwitching();

} // namespace rubble::overlay
