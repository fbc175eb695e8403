// The stand-in game's renderer on its window: the picture it presents, its swap chain following
// the window, DirectX 12 mode, and presented frames written as pictures.

#include "sim/graphics/frame_recorder.h"
#include "sim/graphics/game_renderer.h"
#include "sim/window/game_window.h"
#include "sim/window/window.h"
#include "tests/support/frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace sg = sim::graphics;
namespace sw = sim::window;

namespace {

// No render rate and no camera orbit, so frames come only from the test's renderFrame calls, as
// the exact framesPresented counts below expect, and the camera does not move between frames.
sg::GameRenderer::Options manual() {
  sg::GameRenderer::Options o;
  o.framesPerSecond = 0;
  o.orbitDegreesPerFrame = 0;
  return o;
}

sw::GameWindow::Options windowOf(int width, int height) {
  sw::GameWindow::Options o;
  o.width = width;
  o.height = height;
  o.confineCursor = false;
  return o;
}

// Copies the last frame presented on the swap chain; a failed copy is reported, but the test goes
// on with whatever the frame holds.
sg::Image presented(sg::GameRenderer& renderer) {
  sg::Image frame;
  EXPECT_TRUE(sg::copy_presented_frame(renderer.swapChain(), frame));
  return frame;
}

// A pixel counts as red when its red is over twice both green and blue. The tower's (220, 40, 30)
// passes, since 220 > 80 and 220 > 60.
bool reddish(std::uint32_t c) { return sg::red(c) > 2 * sg::green(c) && sg::red(c) > 2 * sg::blue(c); }

} // namespace

TEST(GameRenderer, PresentsSkyGroundAndTheBoxesItIsGiven) {
  sw::GameWindow window(windowOf(320, 200));
  sg::GameRenderer renderer(window.handle(), manual());
  ASSERT_TRUE(renderer.ready()) << renderer.error();

  renderer.setBoxes({});
  renderer.renderFrame();
  const sg::Image empty = presented(renderer);
  // Sampled in the middle column, on the top row and the bottom row of the 320 x 200 picture.
  const std::uint32_t sky = empty.at(160, 0), ground = empty.at(160, 199);
  EXPECT_GT(sg::blue(sky), sg::red(sky)) << "blue sky at the top";
  EXPECT_LT(sg::blue(ground), sg::blue(sky)) << "the ground below it is not sky";
  auto reddishPixels = [](const sg::Image& image) {
    return std::count_if(image.pixels.begin(), image.pixels.end(), reddish);
  };
  // Without boxes no pixel may be reddish, so the reddish count below comes from the tower alone.
  EXPECT_EQ(reddishPixels(empty), 0);

  sg::SceneBox tower;
  tower.sizeX = tower.sizeY = 2000;
  tower.sizeZ = 4000;
  tower.colour = sg::rgba(220, 40, 30);
  renderer.setBoxes({tower});
  renderer.renderFrame();
  const sg::Image withTower = presented(renderer);
  // 320 * 200 / 20 = 3200, so more than 5 % of the picture must be tower.
  EXPECT_GT(reddishPixels(withTower), 320 * 200 / 20) << "the camera looks at the boxes";
  EXPECT_GT(sg::blue(withTower.at(160, 0)), sg::red(withTower.at(160, 0))) << "the tower stays below the sky";
  rubble::test::writePresentedFrame(renderer.swapChain(), "game_tower");
  EXPECT_EQ(renderer.framesPresented(), 2u);

  renderer.setBoxes(sg::sample_city(5, 1));
  renderer.renderFrame();
  // The city scene is only written out; a non-empty result means the picture was saved.
  EXPECT_FALSE(rubble::test::writePresentedFrame(renderer.swapChain(), "game_scene").empty());
}

TEST(GameRenderer, SwapChainFollowsTheWindowSize) {
  sw::GameWindow window(windowOf(320, 200));
  sg::GameRenderer renderer(window.handle(), manual());
  renderer.renderFrame();
  ASSERT_TRUE(sw::resize_window(window.handle(), 400, 300));
  // The frame after the resize must already have the new size and present without error.
  renderer.renderFrame();
  const sg::Image frame = presented(renderer);
  EXPECT_EQ(frame.width, 400);
  EXPECT_EQ(frame.height, 300);
  EXPECT_EQ(renderer.lastPresentResult(), sg::S_OK);
}

TEST(GameRenderer, RecreatedSwapChainReplacesTheOldOne) {
  // Counts of live objects taken now and compared again once the window and renderer are gone.
  const sg::LiveObjects before = sg::live_objects();
  {
    sw::GameWindow window(windowOf(64, 48));
    sg::GameRenderer renderer(window.handle(), manual());
    renderer.renderFrame();
    renderer.recreateSwapChain();
    renderer.renderFrame();
    EXPECT_EQ(renderer.framesPresented(), 2u);
    // The new swap chain has presented once while the renderer counts two, and only one swap chain
    // more than before is alive, so the old one was let go.
    EXPECT_EQ(sg::present_count(renderer.swapChain()), 1u) << "the second frame went to a new swap chain";
    EXPECT_EQ(sg::live_objects().swapChains, before.swapChains + 1);
  }
  EXPECT_EQ(sg::live_objects(), before);
}

// The engine's DirectX 11 renderer stops the game with a fatal error when ResizeBuffers fails, as
// it does while anyone still holds a view of the back buffer.
TEST(GameRenderer, AFailedResizeStopsTheGame) {
  sw::GameWindow window(windowOf(320, 200));
  sg::GameRenderer renderer(window.handle(), manual());
  renderer.renderFrame();
  sg::Texture2D* buffer = sg::back_buffer_of(renderer.swapChain());
  sg::Device* device = nullptr;
  renderer.swapChain()->getDevice(sg::IID_ID3D11Device, reinterpret_cast<void**>(&device));
  sg::RenderTargetView* held = nullptr;
  // The test holds a view of the back buffer, and that is what makes the next resize fail.
  ASSERT_EQ(device->createRenderTargetView(buffer, &held), sg::S_OK);

  sw::resize_window(window.handle(), 400, 300);
  window.sync();
  renderer.renderFrame();
  // The renderer records the fatal error instead of presenting.
  EXPECT_NE(renderer.fatalError().find("ResizeBuffers failed"), std::string::npos) << renderer.fatalError();
  renderer.renderFrame();
  EXPECT_EQ(renderer.framesPresented(), 1u) << "nothing is presented after the fatal error";
  // The test releases the view it made and the device reference that getDevice gave it.
  held->Release();
  device->Release();
}

TEST(GameRenderer, FullScreenAndOccludedFrames) {
  sw::GameWindow window(windowOf(320, 200));
  sg::GameRenderer renderer(window.handle(), manual());
  // The back buffer takes the full-screen size of 640 x 400 instead of the window's 320 x 200, and
  // the swap chain reports full-screen state.
  renderer.setFullscreen(true, 640, 400);
  window.sync();
  renderer.renderFrame();
  EXPECT_EQ(sg::back_buffer_of(renderer.swapChain())->width(), 640);
  std::int32_t fullscreen = 0;
  renderer.swapChain()->table->getFullscreenState(renderer.swapChain(), &fullscreen, nullptr);
  EXPECT_EQ(fullscreen, 1);

  // While occluded, the frame adds to neither the renderer's count nor the swap chain's, yet the
  // last present result is still S_OK.
  renderer.setOccluded(true);
  renderer.renderFrame();
  EXPECT_EQ(renderer.framesPresented(), 1u) << "an occluded game only asks with a test present";
  EXPECT_EQ(sg::present_count(renderer.swapChain()), 1u);
  EXPECT_EQ(renderer.lastPresentResult(), sg::S_OK);
}

TEST(GameRenderer, DirectX12GamePresentsWithoutADirect3D11Device) {
  sw::GameWindow window(windowOf(160, 100));
  sg::GameRenderer::Options options = manual();
  options.direct3d12 = true;
  sg::GameRenderer renderer(window.handle(), options);
  ASSERT_TRUE(renderer.ready());
  void* device = nullptr;
  // The swap chain refuses to hand out a Direct3D 11 device.
  EXPECT_EQ(renderer.swapChain()->getDevice(sg::IID_ID3D11Device, &device), sg::E_NOINTERFACE);
  renderer.renderFrame();
  EXPECT_EQ(renderer.framesPresented(), 1u);
  EXPECT_GT(sg::blue(presented(renderer).at(80, 0)), 100) << "the picture is still drawn";
}

TEST(GameRenderer, RenderThreadKeepsPresenting) {
  sw::GameWindow window(windowOf(128, 96));
  sg::GameRenderer::Options options;
  // With a render rate above zero, frames come without renderFrame calls; the test only waits for
  // five of them within the given limit.
  options.framesPerSecond = 200;
  sg::GameRenderer renderer(window.handle(), options);
  EXPECT_TRUE(renderer.waitForFrames(5, 10.0));
}

TEST(FrameRecorder, WritesEveryNthPresentedFrameAsAPicture) {
  const std::filesystem::path dir = rubble::test::testFramePath("recorder").parent_path() / "recorder";
  // Cleared first so that files from an earlier run do not show up in the listing.
  std::filesystem::remove_all(dir);
  sw::GameWindow window(windowOf(96, 64));
  sg::GameRenderer renderer(window.handle(), manual());
  {
    // Records every 2nd frame, so of six frames the 2nd, 4th and 6th are written and finish()
    // returns 3.
    sg::FrameRecorder recorder(dir, 2);
    ASSERT_TRUE(recorder.attach(renderer.swapChain()));
    for (int i = 0; i < 6; ++i)
      renderer.renderFrame();
    EXPECT_EQ(recorder.finish(), 3u);
    renderer.renderFrame(); // not recorded any more
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Names carry the frame number zero-padded to six digits, so sorting them gives frame order.
  EXPECT_EQ(names, (std::vector<std::string>{"frame_000002.png", "frame_000004.png", "frame_000006.png"}));
  sg::Image picture;
  ASSERT_TRUE(sg::read_png(dir / "frame_000006.png", picture));
  EXPECT_EQ(picture.width, 96);
  EXPECT_EQ(picture.height, 64);
}

TEST(FrameRecorder, SaysWhyItCannotRecord) {
  const std::filesystem::path file = rubble::test::testFramePath("not_a_directory");
  // A plain file sits where a directory would have to be, so the recorder's directory file /
  // "frames" cannot be made.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  sw::GameWindow window(windowOf(32, 32));
  sg::GameRenderer renderer(window.handle(), manual());
  sg::FrameRecorder recorder(file / "frames", 1);
  // attach fails and says why, and no frame is written afterwards.
  EXPECT_FALSE(recorder.attach(renderer.swapChain()));
  EXPECT_NE(recorder.lastError(), "");
  renderer.renderFrame();
  EXPECT_EQ(recorder.framesWritten(), 0u);
}
