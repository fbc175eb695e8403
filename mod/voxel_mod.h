#pragma once
// The mod object the loader creates through start_mod and drives through its virtual operations.
// It holds no state of its own: everything lives in process-wide singletons, so that a reload of
// the mod finds the engine where it left it.

#include "mod/host/loader.h"

namespace rubble {

class KorvexZIZErezoVuzazivoRudidEzevezidivi final : public host::ModObject {
public:
  ~KorvexZIZErezoVuzazivoRudidEzevezidivi() override;

  void on_update() override;
  void on_unreal_init() override;
};

// What start_mod hands the loader: the mod object inside the loader's base class, with the mod's
// descriptive strings and its "Korvex Voxel" tab. Throws what construction throws; nothing is
// left behind then. Loader's thread.
host::LoaderMod* newVoxelMod();

// The function given to the loader for the "Korvex Voxel" tab. Loader's GUI thread, loader's context.
void drawLoaderTab(host::LoaderMod* mod);

// Start-up from on_unreal_init, once the engine's reflection is usable: the Game, the mod folder,
// Game::Init (settings, binding, hooks), then the overlay. Loader's thread.
void startEngine();
// Shut-down from the destructor: returns after the Game's bounded hand-back of the world and the
// overlay's stop, with the overlay-alive mark cleared. Loader's thread; must not throw.
void stopEngine();

} // namespace rubble
