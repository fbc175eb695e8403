#include "tests/support/frames.h"

#include "sim/graphics/swap_chain.h"

namespace rubble::test {

std::filesystem::path testFramePath(std::string_view name) {
  return std::filesystem::path(RUBBLE_TEST_FRAMES_DIR) / (std::string(name) + ".png");
}

std::filesystem::path writeTestFrame(const sim::graphics::Image& image, std::string_view name) {
  const std::filesystem::path path = testFramePath(name);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return sim::graphics::write_png(path, image) ? path : std::filesystem::path{};
}

std::filesystem::path writePresentedFrame(sim::graphics::SwapChain* swapChain, std::string_view name) {
  sim::graphics::Image frame;
  if (!sim::graphics::copy_presented_frame(swapChain, frame))
    return {};
  return writeTestFrame(frame, name);
}

} // namespace rubble::test
