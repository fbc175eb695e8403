#pragma once
// The universal menu: the one window, drawn by the host while the menu is visible, in which every
// registered page of the family can be chosen and shows its body. The full menu of the family
// (known siblings, their state, switching them on and off) builds on this window.

#include "overlay/overlay_state.h"

namespace rubble::overlay {

// Draws the menu window inside the overlay frame and keeps the page shown in `currentPage`.
// Render thread, under registryLock and renderLock, with the overlay's context current.
void drawUniversalMenu(Overlay& o, float overlayScale);

} // namespace rubble::overlay
