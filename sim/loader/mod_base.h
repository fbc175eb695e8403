#pragma once
// The stand-in loader's mod base class: every mod the loader starts derives from it, and the loader
// drives the mod only through its virtual operations, in this slot order.

#include "sim/sim_api.h"

#include <string>
#include <string_view>
#include <vector>

namespace sim::loader {

class ModBase;

// Draws one tab of the loader's window. Called on the loader's GUI thread with the loader's
// Dear ImGui context current in the loader (not in the mod).
using TabCallback = void (*)(ModBase* mod);

struct Tab {
  std::u16string name;
  TabCallback callback = nullptr;
};

class SIM_API ModBase {
public:
  ModBase();
  virtual ~ModBase();

  // Called repeatedly from the loader's update thread, also before on_unreal_init.
  virtual void on_update() {}
  // Called once, on the loader's update thread, when the engine's reflection is usable.
  virtual void on_unreal_init() {}
  virtual void on_program_start() {}
  virtual void on_lua_start(std::u16string_view modName, void* lua, void* mainLua, void* asyncLua, void* hooks) {}
  virtual void on_lua_start(void* lua, void* mainLua, void* asyncLua, void* hooks) {}
  virtual void on_lua_stop(std::u16string_view modName, void* lua, void* mainLua, void* asyncLua, void* hooks) {}
  virtual void on_lua_stop(void* lua, void* mainLua, void* asyncLua, void* hooks) {}
  virtual void on_dll_load(std::u16string_view dllName) {}
  virtual void render_tab() {}

  // Adds a tab to the loader's window; the loader draws it on its GUI thread from then on.
  void register_tab(std::u16string_view name, TabCallback callback);
  const std::vector<Tab>& tabs() const { return tabs_; }

  std::u16string ModName;
  std::u16string ModVersion;
  std::u16string ModDescription;
  std::u16string ModAuthors;

private:
  std::vector<Tab> tabs_;
};

} // namespace sim::loader
