#include "mod/voxel_mod.h"

#include "game/game.h"
#include "mod/mod_folder.h"
#include "mod/mod_status.h"
#include "overlay/render_lock.h"
#include "ui/mod_page.h"

#include <imgui.h>

namespace rubble {

KorvexZIZErezoVuzazivoRudidEzevezidivi::KorvexZIZErezoVuzazivoRudidEzevezidivi() {
  ModName = u"KorvexZIZErezoVuzazivoRudidEzevezidivi";
  ModVersion = u"1.0.5";
  ModDescription = u"Korvex madly vastly enhanced, advanced, and improved voxel destruction for EARTH DEFENSE "
                   u"FORCE: WORLD BROTHERS: blast spread, structural integrity, physics chunks, collapse rules, "
                   u"chain reactions, debris and prop tuning";
  ModAuthors = u"Pellidor (Quennet)";
  register_tab(u"Korvex Voxel", &drawLoaderTab);
}

KorvexZIZErezoVuzazivoRudidEzevezidivi::~KorvexZIZErezoVuzazivoRudidEzevezidivi() { stopEngine(); }

void KorvexZIZErezoVuzazivoRudidEzevezidivi::on_update() {
  // Reserved for the overlay's periodic step (host watch, takeover, switching requests); this
  // module does not host an overlay yet, and the destruction work has its own frame on the game
  // thread, so the loader's update loop has nothing to drive.
}

void KorvexZIZErezoVuzazivoRudidEzevezidivi::on_unreal_init() { startEngine(); }

void startEngine() {
  // The Game may already exist (a hook can be first to use it); instance() makes it otherwise.
  game::Game& game = game::Game::instance();
  game.Init(ownModFolder());
}

void stopEngine() {
  game::Game::instance().shutdown();
  modStatus().overlayAlive.store(false);
}

void drawLoaderTab(host::ModBase*) {
  std::lock_guard guard(overlay::renderLock());
  // Our Dear ImGui copy has its own current context and allocator; draw into the loader's instead.
  const host::ImGuiAllocator allocator = host::loaderImGuiAllocator();
  ImGui::SetCurrentContext(host::loaderImGuiContext());
  ImGui::SetAllocatorFunctions(allocator.alloc, allocator.free, allocator.user);
  ui::drawModPage(/*inLoaderTab=*/true);
}

} // namespace rubble
