#pragma once
// Feeding the input the window procedure queued into the overlay's Dear ImGui, once per frame:
// the virtual cursor (the Windows cursor's position while it moves, raw mouse movement while it
// stands still, as when the game locks or re-centres it), buttons, wheel, keys and characters.

#include "overlay/overlay_state.h"

struct ImGuiIO;

namespace rubble::overlay {

// Takes every queued event and feeds it, in order, with whatever the last frame had to hold back;
// then sets the mouse position to the virtual cursor. Render thread, under renderLock with the
// overlay's context current; `now` in seconds.
void feedInput(Overlay& o, ImGuiIO& io, double now);

// Drops everything queued (frames that draw nothing).
void dropInput(Overlay& o);

} // namespace rubble::overlay
