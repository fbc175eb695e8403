#pragma once
// Pictures made by tests, written where a person can look at them: <build>/test-frames/<name>.png.

#include "sim/graphics/image.h"

#include <filesystem>
#include <string_view>

namespace sim::graphics {
struct SwapChain;
}

namespace rubble::test {

std::filesystem::path testFramePath(std::string_view name);

// Writes the image as <name>.png; the path written, or an empty path on failure.
std::filesystem::path writeTestFrame(const sim::graphics::Image& image, std::string_view name);

// Writes the last frame the swap chain presented; an empty path when none was presented.
std::filesystem::path writePresentedFrame(sim::graphics::SwapChain* swapChain, std::string_view name);

// Pixels in the colour of the overlay's active title bar: how much of a focused overlay window a
// frame shows (none in the game's own picture).
int overlayTitleBarPixels(const sim::graphics::Image& frame);

} // namespace rubble::test
