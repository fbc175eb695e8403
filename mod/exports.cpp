// The library's C entry points: the only symbols main.dll exports.

#include "mod/host/export.h"
#include "mod/voxel_mod.h"
#include "overlay/mod_info.h"
#include "overlay/overlay.h"

RUBBLE_EXPORT rubble::host::LoaderMod* start_mod() {
  // A constructor that throws frees the memory and lets the exception reach the loader.
  return rubble::newVoxelMod();
}

RUBBLE_EXPORT void uninstall_mod(rubble::host::LoaderMod* mod) { rubble::host::deleteLoaderMod(mod); }

RUBBLE_EXPORT const rubble::overlay::ModInfoRecord* KorvexMod_GetInfoV1() { return &rubble::overlay::ownModInfo(); }

// The overlay's API tables for sibling mods, whether or not this module hosts.
RUBBLE_EXPORT const rubble::overlay::OverlayApi* KorvexOverlay_GetApiV1() { return rubble::overlay::overlayApiTable(1); }

RUBBLE_EXPORT const rubble::overlay::OverlayApi* KorvexOverlay_GetApiV2() { return rubble::overlay::overlayApiTable(2); }
