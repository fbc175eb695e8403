#pragma once
// The loader area of the host seam: the mod object the loader drives, its tab in the loader's
// window, the loader's Dear ImGui context and allocator, and its default output devices. On this
// machine the loader is the stand-in in sim/loader, reached only by the adapter behind these
// declarations (loader_sim.cpp).

#include <cstddef>
#include <memory>
#include <string_view>

struct ImGuiContext;

namespace rubble::host {

// The mod object's operations the loader drives, in its slot order: destructor, on_update,
// on_unreal_init. The loader calls them from its own threads, never from the game's.
class ModObject {
public:
  virtual ~ModObject() = default;
  // Repeatedly from the loader's update loop, also before on_unreal_init.
  virtual void on_update() {}
  // Once, when the engine's reflection is usable.
  virtual void on_unreal_init() {}
};

// The loader's own object for a mod (an object of its mod base class): what start_mod hands the
// loader and uninstall_mod gets back. Opaque to the mod.
struct LoaderMod;

// The four descriptive strings of the loader's mod base class.
struct ModDescription {
  std::u16string_view name;
  std::u16string_view version;
  std::u16string_view description;
  std::u16string_view authors;
};

// Makes the loader's object for `mod` with the descriptive strings; the loader's object owns `mod`
// from then on. Throws what allocation throws (nothing is left behind then).
LoaderMod* newLoaderMod(std::unique_ptr<ModObject> mod, const ModDescription& description);
// Runs the loader object's virtual destructor with deletion: `mod`'s destructor first, the loader
// base class's last. Null does nothing.
void deleteLoaderMod(LoaderMod* mod);

// Draws one tab of the loader's window. Loader's GUI thread, with the loader's own context current
// in the loader (not in this module).
using TabCallback = void (*)(LoaderMod* mod);
// Adds a tab to the loader's window. At most four tabs per mod; false for a fifth.
[[nodiscard]] bool registerTab(LoaderMod* mod, std::u16string_view name, TabCallback callback);

// The loader's Dear ImGui context (valid while the loader draws its window; null before).
ImGuiContext* loaderImGuiContext();

struct ImGuiAllocator {
  void* (*alloc)(std::size_t size, void* user) = nullptr;
  void (*free)(void* ptr, void* user) = nullptr;
  void* user = nullptr;
};

// The allocator the loader's Dear ImGui context uses.
ImGuiAllocator loaderImGuiAllocator();

// Hands one finished line to each of the loader's default output devices, in list order: with the
// host level to a device that takes it, alone to one that does not. False, with nothing sent, when
// there is no device (an empty list or a null entry). Any thread; a device may throw.
[[nodiscard]] bool sendToDefaultDevices(std::u16string_view line, int hostLevel);

} // namespace rubble::host
