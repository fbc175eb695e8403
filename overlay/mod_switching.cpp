/*
 * Switches the family's mods on or off for the next game start and reports their state to the
 * menu. setStartWithGame queues a request and records the wish under the shared lock.
 * modSwitchingPoll runs on the update thread. It swaps the queue out, finds the Mods folder once,
 * and does the file work without the lock. When refreshDue says so, refresh rebuilds one status
 * record per candidate folder from mods.txt, the folder's files and the loaded modules. publish
 * then swaps those records into the shared view, which copySwitchingView copies out whole.
 */
#include "overlay/mod_switching.h"

#include "overlay/known_siblings.h"
#include "overlay/mod_info.h"
#include "overlay/mods_txt.h"
#include "overlay/overlay_state.h"

#include "mod/host/os.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <vector>

namespace rubble::overlay {

namespace {

namespace fs = std::filesystem;

// The byte limit handed to every read of mods.txt, here and in replaceModsTxt's re-read.
constexpr std::uint64_t kMaxModsTxtBytes = 0xFFFFF; // 1 MiB or more is no mods.txt of ours to read
// While the menu shows, a published view older than this many seconds is rebuilt.
constexpr double kRefreshSeconds = 2.0;
// listModules' count is clamped to this array size before the modules are indexed.
constexpr std::size_t kMaxModules = 1024;
// The temporary file sits beside mods.txt as "mods.txt.korvex-tmp", so the replace stays within
// one folder.
constexpr const char* kTempSuffix = ".korvex-tmp";

// One queued switch: `wanted` true creates enabled.txt, false removes it and turns mods.txt lines
// off.
struct Request {
  std::string folder;
  bool wanted = false;
};

// Shared between the menu (render thread) and the poll (update thread); everything under `lock`,
// the siblings lock, which is held only for copies and swaps, never during file work.
struct Shared {
  std::mutex lock;
  std::vector<Request> queue;
  // Only publish and process write the view, and copySwitchingView reads it. Every access holds
  // `lock`.
  SwitchingView view;
  double lastRefresh = 0;
  // Cleared when a poll took requests, set by publish; while false the next poll refreshes whether
  // the menu shows or not.
  bool fresh = false;
  // Empty means the folder is derived from this module's path.
  fs::path modsFolderOverride;
};

// The poll's own state: the update thread only.
struct PollState {
  // Stays false while no folder could be found, so each poll tries again.
  bool modsFolderKnown = false;
  fs::path modsFolder;
  // The menu's visibility at the previous poll, to detect the poll on which it opens.
  bool menuWasVisible = false;
};

Shared& shared() {
  static Shared s;
  return s;
}

PollState& pollState() {
  static PollState p;
  return p;
}

// Copies at most N-1 bytes and always terminates, so a long folder or version is cut, not
// overflowed.
template <std::size_t N>
void copyText(char (&out)[N], std::string_view text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Sets the wish of `folder` in `wishes`, adding it when it is new and there is room.
void putWish(FolderWish* wishes, int& count, const char* folder, bool wanted, double time) {
  // An existing wish for the folder is overwritten in place, so each folder appears at most once.
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(wishes[i].folder, folder) == 0) {
      wishes[i].wanted = wanted;
      wishes[i].time = time;
      return;
    }
  }
  // With all kMaxModFolders slots taken, a new folder's wish is dropped without notice.
  if (count >= kMaxModFolders)
    return;
  copyText(wishes[count].folder, folder);
  wishes[count].wanted = wanted;
  wishes[count].time = time;
  ++count;
}

void dropWish(FolderWish* wishes, int& count, const char* folder) {
  for (int i = 0; i < count; ++i) {
    if (std::strcmp(wishes[i].folder, folder) == 0) {
      // Shifts the later wishes down one slot, keeping their order.
      std::copy(wishes + i + 1, wishes + count, wishes + i);
      --count;
      return;
    }
  }
}

void logLine(int level, const std::string& text) { overlayLog(level, text.c_str()); }

// A path as UTF-16. The library's own conversion throws on a name that is no valid UTF-8, and the
// poll runs on the loader's update thread, where nothing may throw: such bytes become U+FFFD.
template <typename Path>
std::u16string utf16Of(const Path& path) {
  // Narrow paths go through the host's converter. Wide paths are copied unit for unit.
  if constexpr (std::is_same_v<typename Path::value_type, char>)
    return host::utf8ToUtf16(path.native());
  else
    return std::u16string(path.native().begin(), path.native().end());
}

// ---- The Mods folder -------------------------------------------------------------------------

void determineModsFolder(PollState& p) {
  fs::path folder;
  {
    // The override is read under the lock, because useModsFolder may set it from another thread.
    std::lock_guard guard(shared().lock);
    folder = shared().modsFolderOverride;
  }
  if (folder.empty()) {
    // The address of modSwitchingPoll locates the module this code lives in. A path with fewer
    // than three separators gives an empty result, and the folder stays unknown.
    const std::u16string own = modsFolderOfModule(host::modulePathText(reinterpret_cast<const void*>(&modSwitchingPoll)));
    if (own.empty())
      return;
    folder = fs::path(own);
  }
  p.modsFolder = folder;
  p.modsFolderKnown = true;
}

// ---- Requests --------------------------------------------------------------------------------

bool switchOn(const fs::path& dir, const std::string& folder) {
  if (!host::createFileIfMissing(dir / "enabled.txt")) {
    logLine(0, "universal menu: could not create enabled.txt for " + folder);
    return false;
  }
  // Level 1 is the success line, level 0 the failure line, as in switchOff.
  logLine(1, "universal menu: created enabled.txt - UE4SS starts " + folder + " with the game from the next start");
  return true;
}

bool switchOff(const fs::path& modsFolder, const fs::path& dir, const std::string& folder) {
  bool failed = false;
  // The log's note says whether an enabled.txt was there to remove. A missing one is no failure.
  const char* note = "no enabled.txt";
  const fs::path enabled = dir / "enabled.txt";
  if (host::isRegularFile(enabled)) {
    note = "enabled.txt removed";
    failed = !host::deleteFile(enabled);
  }
  int count = 0;
  std::string text;
  // A mods.txt that cannot be read counts as none: no lines to change and no failure.
  if (host::readWholeFile(modsFolder / "mods.txt", text, kMaxModsTxtBytes)) {
    std::string rewritten = text;
    count = switchOffInModsTxt(rewritten, folder);
    // The file is rewritten only when a line changed. The original text goes along so
    // replaceModsTxt can refuse if the file moved on meanwhile.
    if (count > 0 && !replaceModsTxt(modsFolder, text, rewritten))
      failed = true;
  }
  if (failed) {
    logLine(0, "universal menu: could not switch off " + folder +
                   " for the next start (enabled.txt or mods.txt is not writable)");
    return false;
  }
  logLine(1, "universal menu: " + folder + " stays switched off from the next game start (" + note + ", " +
                 std::to_string(count) + " mods.txt line(s) set to 0)");
  return true;
}

void process(const PollState& p, const Request& request, double now) {
  // Requests for folders that are not known siblings, or made while no Mods folder exists, are
  // dropped without touching files or failures.
  if (!p.modsFolderKnown || !host::pathExists(p.modsFolder) || knownSiblingByFolder(request.folder.c_str()) == nullptr)
    return;
  const fs::path dir = p.modsFolder / fs::path(host::utf8ToUtf16(request.folder));
  const bool ok = request.wanted ? switchOn(dir, request.folder) : switchOff(p.modsFolder, dir, request.folder);
  // The lock is taken only after the file work, just to update the failure list.
  Shared& s = shared();
  std::lock_guard guard(s.lock);
  // A success clears an earlier failure of the folder. A failure is recorded, or refreshed, with
  // this poll's time.
  if (ok)
    dropWish(s.view.failures, s.view.failureCount, request.folder.c_str());
  else
    putWish(s.view.failures, s.view.failureCount, request.folder.c_str(), request.wanted, now);
}

// ---- Refresh ---------------------------------------------------------------------------------

struct LoadedSibling {
  std::u16string path; // lower-cased, '/' as '\'
  std::string version;
};

// Only ASCII letters are lowered, so "C:/Mods/X" and "c:\mods\x" compare equal.
std::u16string comparablePath(std::u16string path) {
  for (char16_t& c : path) {
    if (c == u'/')
      c = u'\\';
    else if (c >= u'A' && c <= u'Z')
      c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return path;
}

// Scans every loaded module for the family's info export and records its file path and reported
// version.
std::vector<LoadedSibling> loadedSiblings() {
  using GetInfoFn = const ModInfoRecord* (*)();
  std::array<host::ModuleHandle, kMaxModules> modules{};
  const std::size_t count = std::min(host::listModules(modules), kMaxModules);
  std::vector<LoadedSibling> out;
  for (std::size_t i = 0; i < count; ++i) {
    auto getInfo = reinterpret_cast<GetInfoFn>(host::findExport(modules[i], "KorvexMod_GetInfoV1"));
    if (getInfo == nullptr)
      continue;
    const ModInfoRecord* info = getInfo();
    LoadedSibling sibling;
    // The path is that of the module holding the export's code, found from the function's address.
    sibling.path = comparablePath(host::modulePathText(reinterpret_cast<const void*>(getInfo)));
    // The version is read only from a record of at least 40 bytes. Otherwise the sibling counts as
    // loaded with an empty version.
    if (info != nullptr && info->size >= 40 && info->version != nullptr)
      sibling.version = info->version;
    out.push_back(std::move(sibling));
  }
  return out;
}

// The folders to report: the known siblings, then those of registered pages, each once.
std::vector<std::string> candidateFolders() {
  std::vector<std::string> folders;
  auto add = [&](std::string_view folder) {
    // Duplicates and empty names are skipped, and the cap keeps the list within publish's fixed
    // records array.
    if (!folder.empty() && std::find(folders.begin(), folders.end(), folder) == folders.end() &&
        folders.size() < static_cast<std::size_t>(kMaxModFolders))
      folders.emplace_back(folder);
  };
  for (const KnownSibling& sibling : knownSiblings())
    add(sibling.folder);
  Overlay& o = overlay();
  // registryLock guards the page slots while their folders are read.
  std::lock_guard guard(o.registryLock);
  for (const PageSlot& slot : o.slots)
    if (slot.active.load())
      add(std::string_view(slot.folder, strnlen(slot.folder, sizeof slot.folder)));
  return folders;
}

ModFolderStatus statusOf(const fs::path& modsFolder, const std::string& folder,
                         const std::vector<ModsTxtEntry>& entries, const std::vector<LoadedSibling>& loaded) {
  ModFolderStatus r;
  copyText(r.folder, folder);
  // Non-ASCII folder names survive the join because the UTF-8 name becomes a UTF-16 path first.
  const fs::path dir = modsFolder / fs::path(host::utf8ToUtf16(folder));
  const fs::path dll = dir / "dlls" / "main.dll";
  r.dllPresent = host::isRegularFile(dll);
  r.enabledTxt = host::isRegularFile(dir / "enabled.txt");
  r.modsTxtValue = modsTxtValue(entries, folder);
  std::error_code ec;
  const fs::path absolute = fs::absolute(dll, ec);
  // When the absolute path cannot be formed, the relative one is compared. That normally matches
  // no loaded module.
  const std::u16string dllPath = comparablePath(utf16Of(ec ? dll : absolute));
  // Every sibling is checked. If several match, the last one's version stays.
  for (const LoadedSibling& sibling : loaded) {
    if (sibling.path == dllPath) {
      r.loaded = true;
      copyText(r.version, sibling.version);
    }
  }
  return r;
}

void publish(bool found, const fs::path& modsFolder, const std::vector<ModFolderStatus>& records, double now) {
  Shared& s = shared();
  // Converted before taking the lock, so the lock covers only copies.
  const std::string folderUtf8 = host::utf16ToUtf8(utf16Of(modsFolder));
  std::lock_guard guard(s.lock);
  s.view.modsFolderFound = found;
  copyText(s.view.modsFolder, found ? folderUtf8 : std::string());
  s.view.recordCount = static_cast<int>(records.size());
  std::copy(records.begin(), records.end(), s.view.records);
  // A refresh has now seen every queued wish, so the pending list is emptied.
  s.view.pendingCount = 0;
  s.lastRefresh = now;
  s.fresh = true;
}

void refresh(PollState& p, double now) {
  if (!p.modsFolderKnown)
    determineModsFolder(p);
  // A missing folder publishes an empty, not-found view, so the menu shows no stale records.
  if (!p.modsFolderKnown || !host::pathExists(p.modsFolder)) {
    publish(false, {}, {}, now);
    return;
  }
  std::string text;
  std::vector<ModsTxtEntry> entries;
  // An unreadable or absent mods.txt leaves the entries empty, and every record then reports 255.
  if (host::readWholeFile(p.modsFolder / "mods.txt", text, kMaxModsTxtBytes))
    entries = parseModsTxt(text);
  const std::vector<LoadedSibling> loaded = loadedSiblings();
  std::vector<ModFolderStatus> records;
  for (const std::string& folder : candidateFolders())
    records.push_back(statusOf(p.modsFolder, folder, entries, loaded));
  publish(true, p.modsFolder, records, now);
}

// Taken requests mark the view stale, so a switch is always followed by a refresh in the same
// poll.
bool refreshDue(PollState& p, bool tookRequests, double now) {
  Shared& s = shared();
  bool fresh = false;
  double last = 0;
  {
    std::lock_guard guard(s.lock);
    if (tookRequests)
      s.fresh = false;
    fresh = s.fresh;
    last = s.lastRefresh;
  }
  const bool visible = overlay().menuVisible.load();
  const bool justOpened = visible && !p.menuWasVisible;
  p.menuWasVisible = visible;
  // Visible menu: refresh on opening, when stale, or every kRefreshSeconds.
  if (visible)
    return justOpened || !fresh || now - last > kRefreshSeconds;
  // Hidden menu: refresh only a stale view, as at the first poll or after a switch.
  return !fresh;
}

} // namespace

std::u16string modsFolderOfModule(std::u16string_view modulePath) {
  std::u16string_view path = modulePath;
  // Example: "D:\Game\Mods\abc\dlls\main.dll" loses "main.dll", then "dlls", then "abc", leaving
  // "D:\Game\Mods".
  for (int i = 0; i < 3; ++i) {
    const std::size_t cut = path.find_last_of(u"\\/");
    if (cut == std::u16string_view::npos)
      return {};
    path = path.substr(0, cut);
  }
  return std::u16string(path);
}

// The poll reads the override only while its folder is unknown, so a later change takes effect
// after resetModSwitching.
void useModsFolder(const fs::path& folder) {
  std::lock_guard guard(shared().lock);
  shared().modsFolderOverride = folder;
}

void copySwitchingView(SwitchingView& out) {
  Shared& s = shared();
  std::lock_guard guard(s.lock);
  out = s.view;
}

void setStartWithGame(const char* folder, bool wanted) {
  // Null and empty names are ignored, with nothing queued or recorded.
  if (folder == nullptr || folder[0] == '\0')
    return;
  const double t = now();
  Shared& s = shared();
  std::lock_guard guard(s.lock);
  s.queue.push_back(Request{folder, wanted});
  // The wish goes into both lists: pending until the next publish, session for good.
  putWish(s.view.pending, s.view.pendingCount, folder, wanted, t);
  putWish(s.view.session, s.view.sessionCount, folder, wanted, t);
}

void modSwitchingPoll(double now) {
  PollState& p = pollState();
  std::vector<Request> requests;
  {
    // The queue is taken whole under the lock, so the file work below runs without it.
    std::lock_guard guard(shared().lock);
    requests.swap(shared().queue);
  }
  // Called here as well as in refresh, so requests see the folder on the very first poll.
  if (!p.modsFolderKnown)
    determineModsFolder(p);
  for (const Request& request : requests)
    process(p, request, now);
  if (refreshDue(p, !requests.empty(), now))
    refresh(p, now);
}

bool replaceModsTxt(const fs::path& modsFolder, const std::string& readText, const std::string& text) {
  const fs::path target = modsFolder / "mods.txt";
  fs::path temp = target;
  temp += kTempSuffix;
  std::string current;
  // The new text goes to the temporary file first. mods.txt itself is touched only by the final
  // replace.
  const bool written = host::writeWholeFile(temp, text);
  // Someone (the player, an installer) wrote the file since it was read: theirs is the newer word.
  const bool unchanged = written && host::readWholeFile(target, current, kMaxModsTxtBytes) && current == readText;
  // On any failure, including a target that no longer reads back as `readText`, the temporary file
  // is deleted and mods.txt keeps its content.
  if (!written || !unchanged || !host::replaceFileWriteThrough(temp, target)) {
    (void)host::deleteFile(temp);
    return false;
  }
  return true;
}

void statusNote(const ModFolderStatus& r, char* out, std::size_t capacity) {
  if (out == nullptr || capacity == 0)
    return;
  // Precedence: a missing DLL first, then any enabled source, then no line (255), else only off
  // lines.
  const bool fromTxt = r.modsTxtValue == 1;
  if (!r.dllPresent) {
    std::snprintf(out, capacity, "Not installed (no Mods\\%s\\dlls\\main.dll).", r.folder);
  } else if (r.enabledTxt || fromTxt) {
    std::snprintf(out, capacity, "UE4SS starts it with the game (%s).",
                  r.enabledTxt && fromTxt ? "mods.txt and its enabled.txt" : fromTxt ? "mods.txt" : "its enabled.txt");
  } else if (r.modsTxtValue == 255) {
    std::snprintf(out, capacity, "Switched off: it is not in mods.txt and there is no enabled.txt in its folder.");
  } else {
    std::snprintf(out, capacity, "Switched off: mods.txt says 0 and there is no enabled.txt in its folder.");
  }
}

// Clears the shared state under its lock. The poll state is reset after, since only the update
// thread uses it.
void resetModSwitching() {
  Shared& s = shared();
  {
    std::lock_guard guard(s.lock);
    s.queue.clear();
    s.view = SwitchingView{};
    s.lastRefresh = 0;
    s.fresh = false;
    s.modsFolderOverride.clear();
  }
  pollState() = PollState{};
}

} // namespace rubble::overlay
