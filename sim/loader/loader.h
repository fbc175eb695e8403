#pragma once
// The stand-in mod loader. Given a game folder it finds the mods that are switched on, loads each
// Mods/<folder>/dlls/main.dll, creates its mod object through start_mod, and drives it from its own
// threads: on_unreal_init once the engine is ready, on_update repeatedly, the tabs on its GUI
// thread, and uninstall_mod at shutdown. Lines it writes itself go through the default devices.

#include "sim/loader/mod_base.h"
#include "sim/loader/mods_txt.h"
#include "sim/loader/output.h"
#include "sim/loader/window_view.h"
#include "sim/sim_api.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim::loader {

class SIM_API Loader {
public:
  struct Mod {
    std::string folder;
    void* library = nullptr;
    ModBase* object = nullptr;
    bool unrealInitDone = false;
  };

  struct Options {
    bool console = true;          // the console device echoes lines
    unsigned updateIntervalMs = 10;
    unsigned guiIntervalMs = 16;
  };

  explicit Loader(std::filesystem::path gameDir);
  Loader(std::filesystem::path gameDir, Options options);
  ~Loader(); // stops the threads and unloads the mods

  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // The folders under Mods that the loader would start, in mods.txt order, then the others with
  // an enabled.txt in name order.
  std::vector<std::string> enabledModFolders() const;

  // Loads each enabled mod's library and calls its start_mod. Returns the number started.
  int loadMods();

  // Drives a mod object that lives in the calling executable (tests of a mod linked in statically).
  // The loader does not own it: unloadMods forgets it without destroying it.
  void adoptMod(const std::string& folder, ModBase* object);

  // Tells the loader that the engine's reflection is usable: its update thread calls
  // on_unreal_init on each mod before its next on_update.
  void setEngineReady();

  void startThreads();
  void stopThreads();

  // Waits until every started mod has had its on_unreal_init (or `timeoutSeconds` passed); true
  // when they all have. Lets a caller time a run from the moment the mods are up.
  bool waitForUnrealInit(double timeoutSeconds) const;

  // Calls uninstall_mod for each mod (in reverse order) and closes the libraries.
  void unloadMods();

  // One pass of the update thread (on the calling thread): on_unreal_init when due, then on_update.
  void updateOnce();
  // One frame of the GUI (on the calling thread; the GUI thread does this in a loop). Creates the
  // loader's Dear ImGui context on first use.
  void drawGuiFrameOnce();
  // Shows the loader's window through `view` (pictures and input) from the next GUI frame on; null
  // stops it. The view must outlive its use.
  void attachView(WindowView* view) { view_.store(view); }
  // Selects which tab the window shows (by mod folder and tab name); the first tab is the default.
  void selectTab(const std::string& folder, std::u16string_view tab);

  const std::vector<Mod>& mods() const { return mods_; }
  const std::filesystem::path& gameDir() const { return gameDir_; }
  std::uint64_t updatesRun() const { return updates_.load(); }
  std::uint64_t guiFramesDrawn() const { return guiFrames_.load(); }

  // Writes one of the loader's own lines through the default devices.
  void logLine(std::u16string_view text, int hostLevel = 1);

private:
  void updateLoop();
  void guiLoop();

  std::filesystem::path gameDir_;
  Options options_;
  std::unique_ptr<OutputDevice> logDevice_;
  std::vector<Mod> mods_;
  std::atomic<bool> engineReady_{false};
  std::atomic<bool> running_{false};
  std::thread updateThread_;
  std::thread guiThread_;
  std::atomic<std::uint64_t> updates_{0};
  std::atomic<std::uint64_t> guiFrames_{0};
  std::atomic<std::size_t> unrealInits_{0};
  std::atomic<WindowView*> view_{nullptr};
  std::string selectedFolder_;
  std::u16string selectedTab_;
};

} // namespace sim::loader
