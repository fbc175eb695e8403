/*
 * Makes a fresh game for each test and takes it down again. SetUp clears overlay and input state
 * and sets a 1920×1080 screen before startGame builds the window, a renderer on its handle and the
 * overlay. TearDown stops the overlay before the renderer and window go, then clears state again.
 */
#include "tests/overlay/hosted_overlay.h"


namespace rubble::test {

sg::GameRenderer::Options HostedOverlay::rendererOptions() const {
  sg::GameRenderer::Options options;
  options.framesPerSecond = 0;
  options.orbitDegreesPerFrame = 0; // every frame the same picture
  return options;
}

sw::GameWindow::Options HostedOverlay::windowOptions() const {
  sw::GameWindow::Options options;
  options.width = 1280;
  options.height = 720;
  options.confineCursor = false;
  return options;
}

void HostedOverlay::SetUp() {
  resetOverlayState();
  sw::reset_input_state();
  sw::set_screen_size(1920, 1080);
  startGame();
}

void HostedOverlay::startGame() {
  window = std::make_unique<sw::GameWindow>(windowOptions());
  // A failed ASSERT returns from startGame only, but the fatal failure it records still keeps
  // gtest from running the test body when SetUp called it.
  ASSERT_NE(window->handle(), nullptr);
  renderer = std::make_unique<sg::GameRenderer>(window->handle(), rendererOptions());
  ASSERT_TRUE(renderer->ready()) << renderer->error();
  ASSERT_TRUE(overlay::startOverlay(pageConfig()));
}

void HostedOverlay::TearDown() {
  overlay::stopOverlay();
  renderer.reset();
  window.reset();
  resetOverlayState();
  sw::reset_input_state();
  // Turned back on so that a test which switched the shader compiler off leaves it on for the next
  // test.
  sg::set_shader_compiler_available(true);
}

sg::Image HostedOverlay::frames(int n) {
  for (int i = 0; i < n; ++i)
    renderer->renderFrame();
  sg::Image frame;
  sg::copy_presented_frame(renderer->swapChain(), frame);
  return frame;
}

void HostedOverlay::press(int virtualKey) {
  sw::key_press(window->handle(), virtualKey);
  window->sync();
}

void HostedOverlay::openMenu() {
  frames(1);
  press(page.hotkey.load());
  ASSERT_TRUE(o.menuVisible.load());
}

std::vector<sw::MSG> HostedOverlay::gameMessages() {
  window->sync();
  std::vector<sw::MSG> out;
  for (const sw::MSG& m : window->messagesSeen()) {
    if (m.message != sw::WM_CREATE && m.message != sw::WM_SIZE)
      out.push_back(m);
  }
  window->clearMessagesSeen();
  return out;
}

} // namespace rubble::test
