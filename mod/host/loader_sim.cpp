// The loader area of the host seam over the stand-in loader.

#include "mod/host/loader_sim.h"

#include "sim/loader/imgui_host.h"
#include "sim/loader/output.h"

#include <array>
#include <string>

namespace rubble::host {

namespace {

constexpr std::size_t kMaxTabs = 4;

// The loader's object for one of our mods: forwards the operations the mod object overrides and
// owns it, so the loader's uninstall deletes both, ours first.
class AdoptedMod final : public ::sim::loader::ModBase {
public:
  explicit AdoptedMod(std::unique_ptr<ModObject> mod) : mod_(std::move(mod)) {}
  ~AdoptedMod() override { mod_.reset(); }

  void on_update() override { mod_->on_update(); }
  void on_unreal_init() override { mod_->on_unreal_init(); }

  std::array<TabCallback, kMaxTabs> tabCallbacks{};
  std::size_t tabCount = 0;

private:
  std::unique_ptr<ModObject> mod_;
};

// The loader calls a tab with the mod object alone; one thunk per tab position tells which.
template <std::size_t I>
void tabThunk(::sim::loader::ModBase* mod) {
  auto* adopted = static_cast<AdoptedMod*>(mod);
  adopted->tabCallbacks[I](toHost(mod));
}

constexpr std::array<::sim::loader::TabCallback, kMaxTabs> kTabThunks = {&tabThunk<0>, &tabThunk<1>, &tabThunk<2>,
                                                                        &tabThunk<3>};

} // namespace

LoaderMod* newLoaderMod(std::unique_ptr<ModObject> mod, const ModDescription& description) {
  auto* adopted = new AdoptedMod(std::move(mod));
  adopted->ModName = description.name;
  adopted->ModVersion = description.version;
  adopted->ModDescription = description.description;
  adopted->ModAuthors = description.authors;
  return toHost(adopted);
}

void deleteLoaderMod(LoaderMod* mod) { delete toSim(mod); }

bool registerTab(LoaderMod* mod, std::u16string_view name, TabCallback callback) {
  auto* adopted = static_cast<AdoptedMod*>(toSim(mod));
  if (adopted == nullptr || callback == nullptr || adopted->tabCount == kMaxTabs)
    return false;
  adopted->tabCallbacks[adopted->tabCount] = callback;
  adopted->register_tab(name, kTabThunks[adopted->tabCount]);
  ++adopted->tabCount;
  return true;
}

ImGuiContext* loaderImGuiContext() { return ::sim::loader::get_current_imgui_context(); }

ImGuiAllocator loaderImGuiAllocator() {
  ImGuiAllocator a;
  ::sim::loader::get_current_imgui_allocator_functions(&a.alloc, &a.free, &a.user);
  return a;
}

bool sendToDefaultDevices(std::u16string_view line, int hostLevel) {
  const auto& devices = ::sim::loader::default_devices();
  if (devices.empty())
    return false;
  for (const ::sim::loader::OutputDevice* device : devices)
    if (device == nullptr)
      return false;
  for (::sim::loader::OutputDevice* device : devices) {
    if (device->has_optional_arg())
      device->receive_with_optional_arg(line, hostLevel);
    else
      device->receive(line);
  }
  return true;
}

} // namespace rubble::host
