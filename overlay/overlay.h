#pragma once
// The in-game overlay as the rest of a module sees it. Several mods of one family live in the game
// process; exactly one of them hosts a Dear ImGui overlay on the game's swap chain and the others
// join it with their pages. Starting the overlay elects the host; the loader's update loop keeps
// watching it and takes over when it stops. Every function may be called from any thread.

#include "overlay/api.h"

namespace rubble::overlay {

// Pins this module, keeps `config`, and joins the overlay of a sibling or hosts one. True when the
// module hosts (with its page registered) or joined; false when it could do neither (then its page
// stays reachable in the loader's tab). A second call while started returns true and does nothing.
bool startOverlay(const OwnPageConfig& config);

// Leaves or stops the overlay. As host, the hooks stay in place and pass every call through; the
// overlay's resources are released once no detour is inside them (waiting at most 0.5 s).
void stopOverlay();

// The periodic step: every 2 s a joined module checks its host and takes over when it has gone.
// Loader's update thread, on every update; copes with an overlay that was never started.
void overlayTick();

// Whether this module's page shows (in the menu, or in its own window under an older host), and
// opening or closing it. Off: false / nothing.
bool isOwnPageOpen();
void setOwnPageOpen(bool open);

// Whether the overlay draws frames now (as host: on the game's DirectX 11 swap chain, within the
// last 2 s; joined: whatever the host says).
bool isOverlayPresenting();

// One sentence on the overlay's state for the mod page; a constant text.
const char* overlayStatusText();

// The ids of the other pages sharing the menu, joined by ", ", written into `buffer` (always
// terminated when capacity is above 0); the length written. Off: 0 with an empty buffer.
int listOtherMenus(char* buffer, int capacity);

// This module's API table of version 1 or 2, filled on first use and the same for ever; what the
// exports KorvexOverlay_GetApiV1 / V2 return. Null for another version.
const OverlayApi* overlayApiTable(int version);

} // namespace rubble::overlay
