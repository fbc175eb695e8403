/*
 * Runs the mod loader. It reads the enabled mod folders from mods.txt and from enabled.txt files,
 * opens each folder's library with dlopen, gets its mod object from start_mod, and then drives the
 * mods from two threads. The update thread runs updateOnce, which gives each mod on_unreal_init
 * once after setEngineReady and then on_update on every pass. The GUI thread runs
 * drawGuiFrameOnce, which creates the process-wide Dear ImGui context on first use with a counting
 * allocator and draws every mod's tabs in one window, passing each frame through an attached
 * WindowView. The threads are joined before unloadMods, so no mod is called after its library is
 * closed. Log lines go to the default output devices, to which the constructor adds a log device
 * of its own.
 */
#include "sim/loader/loader.h"

#include "sim/loader/imgui_host.h"
#include "sim/loader/output.h"

#include <imgui.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace sim::loader {

namespace {

using StartModFn = ModBase* (*)();
using UninstallModFn = void (*)(ModBase*);

// Holds one context for the whole process, not one per Loader: the first drawGuiFrameOnce of any
// loader creates it, and nothing in this file destroys it, so later loaders reuse it.
std::atomic<ImGuiContext*> g_context{nullptr};
// Counts calls to loaderAlloc only; loaderFree does not lower it, so it only grows.
std::atomic<std::uint64_t> g_allocations{0};

// Passed to ImGui::SetAllocatorFunctions, and to mods through
// get_current_imgui_allocator_functions, so that a mod's own copy of Dear ImGui allocates the same
// way as the loader's; the userData argument is ignored.
void* loaderAlloc(std::size_t size, void*) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size);
}

void loaderFree(void* ptr, void*) { std::free(ptr); }

// Converts byte by byte, so only ASCII comes through unchanged; each byte of a multibyte UTF-8
// character becomes a separate code unit.
std::u16string widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Builds Dear ImGui tab labels; every code unit at or above 0x80 becomes '?', so u"Café" gives
// "Caf?".
std::string narrowAscii(std::u16string_view s) {
  std::string out;
  for (char16_t c : s)
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// Gives an empty string when the file cannot be opened, so a missing mods.txt means no entries
// rather than an error.
std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

} // namespace

ImGuiContext* get_current_imgui_context() { return g_context.load(); }

// Any out-pointer may be null to skip it; userData is always set to null because loaderAlloc and
// loaderFree take none.
void get_current_imgui_allocator_functions(ImGuiAllocFn* alloc, ImGuiFreeFn* free, void** userData) {
  if (alloc != nullptr)
    *alloc = &loaderAlloc;
  if (free != nullptr)
    *free = &loaderFree;
  if (userData != nullptr)
    *userData = nullptr;
}

std::uint64_t imgui_allocation_count() { return g_allocations.load(); }

Loader::Loader(std::filesystem::path gameDir) : Loader(std::move(gameDir), Options{}) {}

Loader::Loader(std::filesystem::path gameDir, Options options) : gameDir_(std::move(gameDir)), options_(options) {
  // Appends to a log file in the game folder and registers it in the process-wide list, so logLine
  // reaches it; the destructor removes it from the list before unique_ptr frees it.
  logDevice_ = std::make_unique<LogDevice>(options_.console, gameDir_ / "UE4SS.log");
  default_devices().push_back(logDevice_.get());
  logLine(u"loader: game folder " + widen(gameDir_.string()));
}

Loader::~Loader() {
  // The order matters here: the threads stop first so that neither calls into a mod while
  // unloadMods closes its library, and the log device leaves the list only after unloadMods has
  // logged its lines.
  stopThreads();
  unloadMods();
  auto& devices = default_devices();
  devices.erase(std::remove(devices.begin(), devices.end(), logDevice_.get()), devices.end());
}

void Loader::logLine(std::u16string_view text, int hostLevel) {
  std::u16string line(text);
  // A device without has_optional_arg gets the line without its level.
  line.push_back(u'\n');
  for (OutputDevice* device : default_devices()) {
    if (device->has_optional_arg())
      device->receive_with_optional_arg(line, hostLevel);
    else
      device->receive(line);
  }
}

// Removing duplicates keeps each name at its first position. For example, with mods.txt containing
// "B : 1" and enabled.txt present in both A and B, the result is {B, A}. A mod switched off in
// mods.txt is still added when its folder has enabled.txt.
std::vector<std::string> Loader::enabledModFolders() const {
  const std::filesystem::path modsDir = gameDir_ / "Mods";
  std::vector<std::string> folders;
  auto add = [&](const std::string& name) {
    if (std::find(folders.begin(), folders.end(), name) == folders.end())
      folders.push_back(name);
  };
  for (const ModsTxtEntry& e : parse_mods_txt(readText(modsDir / "mods.txt"))) {
    if (e.on)
      add(e.name);
  }
  // The error code absorbs a missing Mods folder: the iterator then yields nothing instead of
  // throwing.
  std::error_code ec;
  std::vector<std::string> withFile;
  for (const auto& entry : std::filesystem::directory_iterator(modsDir, ec)) {
    if (entry.is_directory() && std::filesystem::is_regular_file(entry.path() / "enabled.txt"))
      withFile.push_back(entry.path().filename().string());
  }
  // Sorting fixes the order, because directory iteration order is unspecified.
  std::sort(withFile.begin(), withFile.end());
  for (const std::string& name : withFile)
    add(name);
  return folders;
}

// Each failure is logged and the mod skipped, so one broken mod does not stop the others; after a
// successful dlopen, every skip path closes the library again. The count covers only this call,
// and calling twice appends the mods a second time.
int Loader::loadMods() {
  int started = 0;
  for (const std::string& folder : enabledModFolders()) {
    const std::filesystem::path dll = gameDir_ / "Mods" / folder / "dlls" / "main.dll";
    if (!std::filesystem::is_regular_file(dll)) {
      logLine(u"loader: " + widen(folder) + u" has no dlls/main.dll - skipped", Warning);
      continue;
    }
    // RTLD_NOW makes unresolved symbols fail here rather than on first use; RTLD_LOCAL keeps each
    // mod's symbols, including its copy of Dear ImGui, from resolving other libraries.
    void* lib = ::dlopen(dll.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      logLine(u"loader: could not load " + widen(dll.string()) + u": " + widen(::dlerror()), Error);
      continue;
    }
    auto start = reinterpret_cast<StartModFn>(::dlsym(lib, "start_mod"));
    if (start == nullptr) {
      logLine(u"loader: " + widen(folder) + u" exports no start_mod - skipped", Error);
      ::dlclose(lib);
      continue;
    }
    ModBase* object = start();
    if (object == nullptr) {
      logLine(u"loader: start_mod of " + widen(folder) + u" returned nothing", Error);
      ::dlclose(lib);
      continue;
    }
    // unrealInitDone starts false, so the first updateOnce after setEngineReady gives this mod
    // on_unreal_init.
    mods_.push_back(Mod{folder, lib, object, false});
    logLine(u"loader: started mod " + object->ModName + u" " + object->ModVersion);
    ++started;
  }
  return started;
}

void Loader::adoptMod(const std::string& folder, ModBase* object) {
  // A null library marks the mod as adopted: unloadMods neither calls uninstall_mod for it nor
  // closes anything.
  mods_.push_back(Mod{folder, nullptr, object, false});
}

void Loader::setEngineReady() { engineReady_.store(true); }

void Loader::updateOnce() {
  // Readiness is read once per pass, so all mods in one pass see the same value; a mod that
  // becomes due gets on_unreal_init just before its on_update in that same pass.
  bool ready = engineReady_.load();
  for (Mod& mod : mods_) {
    if (ready && !mod.unrealInitDone) {
      mod.unrealInitDone = true;
      mod.object->on_unreal_init();
      // waitForUnrealInit compares this count with the number of mods.
      unrealInits_.fetch_add(1);
    }
    mod.object->on_update();
  }
  updates_.fetch_add(1);
}

// Only stores the choice; drawGuiFrameOnce passes SetSelected to the matching tab on every frame,
// so the choice holds until changed. An empty tab name selects nothing.
void Loader::selectTab(const std::string& folder, std::u16string_view tab) {
  selectedFolder_ = folder;
  selectedTab_ = tab;
}

void Loader::drawGuiFrameOnce() {
  if (g_context.load() == nullptr) {
    // The allocator is set before CreateContext so that the context and all its allocations go
    // through loaderAlloc and are counted. A null IniFilename stops Dear ImGui from reading or
    // writing a settings file. The font atlas is built before the first NewFrame, and the context
    // is published last, so get_current_imgui_context returns it only once it is set up.
    ImGui::SetAllocatorFunctions(&loaderAlloc, &loaderFree, nullptr);
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    g_context.store(ctx);
  }
  // A mod's tab may leave its own context current in its own copy of Dear ImGui; the loader's
  // copy is unaffected, but make sure ours is current before each frame.
  ImGui::SetCurrentContext(g_context.load());
  ImGuiIO& io = ImGui::GetIO();
  // Uses the configured interval rather than measured time: 16 ms gives 0.016 s.
  io.DeltaTime = options_.guiIntervalMs / 1000.0f;
  // The view is read once per frame, so beginFrame and endFrame use the same view even if
  // attachView changes it mid-frame.
  WindowView* view = view_.load();
  if (view != nullptr)
    view->beginFrame(io);
  ImGui::NewFrame();
  ImGui::SetNextWindowSize(ImVec2(900, 600), ImGuiCond_FirstUseEver);
  ImGui::Begin("UE4SS Debugging Tools");
  if (ImGui::BeginTabBar("mods")) {
    for (Mod& mod : mods_) {
      for (const Tab& tab : mod.object->tabs()) {
        bool wanted = !selectedTab_.empty() && mod.folder == selectedFolder_ && tab.name == selectedTab_;
        // The "##" suffix makes the ID unique per mod while showing only the tab name, so two
        // mods' "Stats" tabs both appear, for example as "Stats##a" and "Stats##b".
        std::string label = narrowAscii(tab.name) + "##" + mod.folder;
        if (ImGui::BeginTabItem(label.c_str(), nullptr, wanted ? ImGuiTabItemFlags_SetSelected : 0)) {
          if (tab.callback != nullptr)
            tab.callback(mod.object);
          // Makes the loader's context current again after the callback, before EndTabItem runs
          // against it.
          ImGui::SetCurrentContext(g_context.load());
          ImGui::EndTabItem();
        }
      }
    }
    ImGui::EndTabBar();
  }
  ImGui::End();
  ImGui::Render();
  if (view != nullptr)
    view->endFrame(ImGui::GetDrawData(), static_cast<int>(io.DisplaySize.x), static_cast<int>(io.DisplaySize.y));
  guiFrames_.fetch_add(1);
}

// Polls every 2 ms. With no mods it returns true at once; with a zero timeout and mods still
// pending it returns false on the first check.
bool Loader::waitForUnrealInit(double timeoutSeconds) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (unrealInits_.load() < mods_.size()) {
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void Loader::startThreads() {
  // The exchange makes a second start a no-op while the threads run.
  if (running_.exchange(true))
    return;
  updateThread_ = std::thread([this] { updateLoop(); });
  guiThread_ = std::thread([this] { guiLoop(); });
}

void Loader::stopThreads() {
  // Only the first stop joins. Each thread sees running_ false at its next loop check, so stopping
  // can take up to one pass plus one sleep interval.
  if (!running_.exchange(false))
    return;
  if (updateThread_.joinable())
    updateThread_.join();
  if (guiThread_.joinable())
    guiThread_.join();
}

void Loader::updateLoop() {
  while (running_.load()) {
    updateOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.updateIntervalMs));
  }
}

void Loader::guiLoop() {
  while (running_.load()) {
    drawGuiFrameOnce();
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.guiIntervalMs));
  }
}

void Loader::unloadMods() {
  // Mods are unloaded in the reverse of their start order. uninstall_mod is optional and runs
  // before dlclose, while the mod's code is still mapped.
  for (auto it = mods_.rbegin(); it != mods_.rend(); ++it) {
    if (it->library == nullptr)
      continue;
    auto uninstall = reinterpret_cast<UninstallModFn>(::dlsym(it->library, "uninstall_mod"));
    if (uninstall != nullptr)
      uninstall(it->object);
    logLine(u"loader: unloaded " + widen(it->folder));
    ::dlclose(it->library);
  }
  // Clearing also forgets adopted mods without destroying them.
  mods_.clear();
}

} // namespace sim::loader
