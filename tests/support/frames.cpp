/*
 * Writes test images as PNG files under RUBBLE_TEST_FRAMES_DIR and counts pixels close to one
 * fixed colour. writePresentedFrame copies the swap chain's last presented frame and passes it to
 * writeTestFrame. Both return an empty path on any failure.
 */
#include "tests/support/frames.h"

#include "sim/graphics/swap_chain.h"

#include <cstdlib>

namespace rubble::test {

std::filesystem::path testFramePath(std::string_view name) {
  return std::filesystem::path(RUBBLE_TEST_FRAMES_DIR) / (std::string(name) + ".png");
}

std::filesystem::path writeTestFrame(const sim::graphics::Image& image, std::string_view name) {
  const std::filesystem::path path = testFramePath(name);
  std::error_code ec;
  // A folder error is ignored here and surfaces as write_png failing.
  std::filesystem::create_directories(path.parent_path(), ec);
  return sim::graphics::write_png(path, image) ? path : std::filesystem::path{};
}

std::filesystem::path writePresentedFrame(sim::graphics::SwapChain* swapChain, std::string_view name) {
  sim::graphics::Image frame;
  if (!sim::graphics::copy_presented_frame(swapChain, frame))
    return {};
  return writeTestFrame(frame, name);
}

int overlayTitleBarPixels(const sim::graphics::Image& frame) {
  namespace sg = sim::graphics;
  int n = 0;
  for (std::uint32_t c : frame.pixels) {
    // Each channel may differ from the reference by up to 6, so small rounding or blending still
    // counts as title-bar colour.
    const bool title = std::abs(sg::red(c) - 140) <= 6 && std::abs(sg::green(c) - 31) <= 6 && std::abs(sg::blue(c) - 20) <= 6;
    n += title ? 1 : 0;
  }
  return n;
}

} // namespace rubble::test
