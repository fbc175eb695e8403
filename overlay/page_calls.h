#pragma once
// The callbacks of a registered page, whatever its kind: the own page's configuration, or the
// descriptor a sibling registered. An absent callback gives the defaults (no hotkey, scale 1, no
// frame wanted, nothing drawn). Render thread, under registryLock; the drawing calls also under
// renderLock with the overlay's context current.

#include "overlay/overlay_state.h"

namespace rubble::overlay {

void callOnPresent(const PageSlot& slot, host::SwapChain* swapChain);
void callOnResizeBuffers(const PageSlot& slot, host::SwapChain* swapChain);
void callOnOverlayFrame(const PageSlot& slot, float elapsedMilliseconds);
int callGetHotkey(const PageSlot& slot);
float callGetUiScale(const PageSlot& slot);
bool callWantsFrame(const PageSlot& slot);

// The page's always-on content over the game.
void callDrawHud(const PageSlot& slot, const Overlay& o, float width, float height, float scaleRatio);
// The page's body inside the menu (kinds Own and V2; a version-1 page has none).
void callDrawPage(const PageSlot& slot, const Overlay& o, float scale);
// A version-1 page's own window.
void callDrawPageWindow(const PageSlot& slot, const Overlay& o, float scale);

} // namespace rubble::overlay
