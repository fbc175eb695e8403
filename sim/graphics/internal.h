#pragma once
// Pieces of the graphics stand-in shared between its own files; not offered to other modules.

namespace sim::graphics::internal {

// Counts swap chains for live_objects (the other kinds count themselves in device.cpp).
void swapChainCreated();
void swapChainDestroyed();

} // namespace sim::graphics::internal
