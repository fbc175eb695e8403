#pragma once
// This mod's page in the in-game overlay: the configuration it starts the overlay with, whether
// it hosts the menu or joins a sibling's.

#include "overlay/api.h"

namespace rubble {

// The mod's OwnPageConfig: the texts of its info record, the menu hotkey and size from the
// settings, the mod page, and its log.
overlay::OwnPageConfig voxelPageConfig();

// Lets the mod page ask the overlay about itself (the page's Status tab). Before the loader can draw
// the page's tab.
void connectModPageToOverlay();

// Whether the overlay showed this mod's page at its last frame (false before any frame).
bool pageShownInOverlay();

} // namespace rubble
