#pragma once
// The detours on the swap chain's Present and ResizeBuffers, and the overlay's render state on
// the game's swap chain. The detours run on whatever thread presents (the game's render thread).

#include "overlay/overlay_state.h"

namespace rubble::overlay {

// Finds the game's swap chain, sets the overlay up on it and draws an overlay frame before each of
// its presents; then calls the game's Present with the same arguments and returns its result.
host::GraphicsResult presentDetour(host::SwapChain* swapChain, std::uint32_t syncInterval, std::uint32_t flags);
// Tells the pages, drops the render-target view of the overlay's swap chain, then calls the game's
// ResizeBuffers with the same arguments and returns its result.
host::GraphicsResult resizeBuffersDetour(host::SwapChain* swapChain, std::uint32_t bufferCount, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t format, std::uint32_t flags);

// Releases the overlay's Dear ImGui context and renderer, the view, context and device, and forgets
// the swap chain. With restoreWindow the game window gets its previous procedure back as well.
// Takes renderLock; no detour may be drawing (stopOverlay waits for them first).
void releaseOverlay(bool restoreWindow);

} // namespace rubble::overlay
