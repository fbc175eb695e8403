#pragma once
// The game window's procedure while the overlay is attached to it: pages' hotkeys open and close
// them, and while an overlay window is open the mouse and keyboard go to the overlay and not to
// the game. Everything the overlay does not take reaches the procedure that was there before.

#include "overlay/overlay_state.h"

#include <cstdint>

namespace rubble::overlay {

// Puts the overlay's procedure in front of the window's current one (a window that has it already
// stays as it is), after forgetting windows that no longer exist. Render thread, at initialisation.
void attachWindow(Overlay& o, host::WindowHandle window);

// Gives each window the procedure it had before, where the overlay's is still the one installed;
// a window subclassed again by someone else since is left alone.
void restoreWindows(Overlay& o);

// The procedure itself. The game window's thread; takes only the window-list lock (for the
// look-up) and the input queue's lock (for one push).
std::intptr_t overlayWindowProc(host::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);

// The Dear ImGui key (imkey) of a virtual key, or 0 when the menu gets the key only as a character.
int virtualKeyToImGuiKey(int virtualKey);

} // namespace rubble::overlay
