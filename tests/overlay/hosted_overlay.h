#pragma once
// The test program hosting the overlay over a stand-in game: the game's window on its own thread
// and its renderer, presenting frame by frame on the test's thread (which is then the game's
// render thread, where the present detour runs).

#include "overlay/overlay.h"
#include "overlay/overlay_state.h"
#include "sim/graphics/game_renderer.h"
#include "sim/graphics/swap_chain.h"
#include "sim/window/game_window.h"
#include "sim/window/input.h"
#include "sim/window/window.h"
#include "tests/overlay/test_page.h"
#include "tests/support/frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace rubble::test {

namespace sg = ::sim::graphics;
namespace sw = ::sim::window;

inline host::SwapChain* toHost(sg::SwapChain* chain) { return reinterpret_cast<host::SwapChain*>(chain); }

class HostedOverlay : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Options of the game this fixture makes; a test may change them before calling startGame.
  virtual sg::GameRenderer::Options rendererOptions() const;
  virtual sw::GameWindow::Options windowOptions() const;
  // The page this program's overlay starts with: the test page unless a test draws another.
  virtual overlay::OwnPageConfig pageConfig() { return page.config(); }
  // Makes the game and starts the overlay (SetUp does this; a test may stop and start again).
  void startGame();

  // Presents `n` frames of the game; returns the last one presented.
  sg::Image frames(int n = 1);
  // A key pressed and released on the game window, once the window has handled it.
  void press(int virtualKey);
  // Opens the menu with the test page's hotkey (a frame first, so the overlay knows the hotkey).
  void openMenu();
  // The messages the game's own procedure got since the last call (creation and sizing aside).
  std::vector<sw::MSG> gameMessages();

  overlay::Overlay& o = overlay::overlay();
  TestPage page;
  std::unique_ptr<sw::GameWindow> window;
  std::unique_ptr<sg::GameRenderer> renderer;
};

} // namespace rubble::test
