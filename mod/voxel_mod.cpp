#include "mod/voxel_mod.h"

#include "core/mod_folder.h"
#include "core/mod_status.h"
#include "destruction/game.h"
#include "mod/overlay_page.h"
#include "overlay/overlay.h"
#include "overlay/render_lock.h"
#include "ui/mod_page.h"

#include <imgui.h>

#include <memory>

namespace rubble {

namespace {

constexpr host::ModDescription kDescription{
    u"KorvexZIZErezoVuzazivoRudidEzevezidivi",
    u"1.0.5",
    u"Korvex madly vastly enhanced, advanced, and improved voxel destruction for EARTH DEFENSE FORCE: WORLD "
    u"BROTHERS: blast spread, structural integrity, physics chunks, collapse rules, chain reactions, debris and "
    u"prop tuning",
    u"Pellidor (Quennet)",
};

} // namespace

host::LoaderMod* newVoxelMod() {
  connectModPageToOverlay();
  std::unique_ptr<host::LoaderMod, void (*)(host::LoaderMod*)> mod(
      host::newLoaderMod(std::make_unique<KorvexZIZErezoVuzazivoRudidEzevezidivi>(), kDescription),
      &host::deleteLoaderMod);
  // The only tab of a fresh object: the loader takes up to four.
  (void)host::registerTab(mod.get(), u"Korvex Voxel", &drawLoaderTab);
  return mod.release();
}

KorvexZIZErezoVuzazivoRudidEzevezidivi::~KorvexZIZErezoVuzazivoRudidEzevezidivi() { stopEngine(); }

void KorvexZIZErezoVuzazivoRudidEzevezidivi::on_update() {
  // The destruction work has its own frame on the game thread; the loop drives only the overlay.
  overlay::overlayTick();
}

void KorvexZIZErezoVuzazivoRudidEzevezidivi::on_unreal_init() { startEngine(); }

void startEngine() {
  // The Game may already exist (a hook can be first to use it); instance() makes it otherwise.
  game::Game& game = game::Game::instance();
  game.Init(ownModFolder());
  // A failure is reported by the overlay; the destruction overhaul runs either way.
  (void)overlay::startOverlay(voxelPageConfig());
}

void stopEngine() {
  game::Game::instance().shutdown();
  overlay::stopOverlay();
  modStatus().overlayAlive.store(false);
}

void drawLoaderTab(host::LoaderMod*) {
  std::lock_guard guard(overlay::renderLock());
  // Our Dear ImGui copy has its own current context and allocator; draw into the loader's instead.
  const host::ImGuiAllocator allocator = host::loaderImGuiAllocator();
  ImGui::SetCurrentContext(host::loaderImGuiContext());
  ImGui::SetAllocatorFunctions(allocator.alloc, allocator.free, allocator.user);
  ui::drawModPage(/*inLoaderTab=*/true);
}

} // namespace rubble
