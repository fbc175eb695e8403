// The present hook and the overlay frame over the stand-in game: finding the game's swap chain,
// drawing only when something is to be shown, passing every present and resize through, and the
// failures the overlay must survive without taking the game down.

#include "overlay/overlay_frame.h"
#include "overlay/window_proc.h"
#include "sim/graphics/device.h"
#include "tests/overlay/hosted_overlay.h"
#include "tests/support/frames.h"

#include <imgui.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace rubble::test {
namespace {

namespace fs = std::filesystem;

// frameClock takes the last and current times in seconds. On the first frame (last 0) the step is
// 1/60 and the elapsed time 0. After a 2 s gap the step is held at 0.25, but elapsedMs reports the
// full 2000. A zero gap gives the 0.0001 minimum, and a normal 1/60 gap passes through unchanged.
TEST(OverlayFrameRules, FrameStepAndElapsedTime) {
  const overlay::FrameClock first = overlay::frameClock(0, 100.0);
  EXPECT_DOUBLE_EQ(first.step, 1.0 / 60.0);
  EXPECT_EQ(first.elapsedMs, 0.0) << "the first frame does not call OnOverlayFrame";
  const overlay::FrameClock stall = overlay::frameClock(98.0, 100.0);
  EXPECT_DOUBLE_EQ(stall.step, 0.25);
  EXPECT_NEAR(stall.elapsedMs, 2000.0, 1e-9) << "the pages hear the whole stall";
  EXPECT_DOUBLE_EQ(overlay::frameClock(100.0, 100.0).step, 0.0001);
  EXPECT_NEAR(overlay::frameClock(100.0 - 1.0 / 60, 100.0).step, 1.0 / 60, 1e-9);
}

// Scales of 0.2 and 5 themselves, 0, and every non-finite value fall back to 1, while 0.21 and
// 4.99 are kept. The font scales fit lines/1080 × page scale, with 720 lines (0.67) raised to the
// 0.75 floor.
TEST(OverlayFrameRules, PageScalesAndTheFontScale) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float given, accepted;
  } scales[] = {{0.2f, 1}, {5, 1}, {inf, 1}, {-inf, 1}, {std::nanf(""), 1}, {0, 1}, {0.21f, 0.21f}, {4.99f, 4.99f}, {1.5f, 1.5f}};
  for (const auto& s : scales)
    EXPECT_EQ(overlay::acceptedScale(s.given), s.accepted) << s.given;
  EXPECT_FLOAT_EQ(overlay::fontGlobalScale(720, 1), 0.75f) << "the floor";
  EXPECT_FLOAT_EQ(overlay::fontGlobalScale(2160, 1), 2.0f);
  EXPECT_FLOAT_EQ(overlay::fontGlobalScale(1080, 1.5f), 1.5f);
}

class PresentHook : public HostedOverlay {};

// Until the first present the overlay only waits, and after it it is presenting. A closed menu
// makes no render target and draws no page, yet the page still hears every present and, from the
// second frame on, every overlay frame.
TEST_F(PresentHook, DrawsNothingUntilTheMenuOpensAndThenOnlyOverTheGame) {
  EXPECT_TRUE(page.logged("in-game overlay: DirectX 11 present hook installed (this mod hosts the universal Korvex menu)"));
  EXPECT_STREQ(overlay::overlayStatusText(), "hosting - waiting for the game's DirectX 11 window");
  const sg::Image closed = frames(3);
  EXPECT_TRUE(page.logged("in-game overlay ready on the game's DirectX 11 window"));
  EXPECT_STREQ(overlay::overlayStatusText(), "hosting the universal Korvex menu");
  EXPECT_TRUE(overlay::isOverlayPresenting());
  EXPECT_EQ(o.view.load(), nullptr) << "no render target is made while nothing is shown";
  EXPECT_EQ(page.presents.load(), 3);
  EXPECT_EQ(page.overlayFrames.load(), 2) << "every frame but the first";
  EXPECT_EQ(page.pageDraws.load(), 0);

  openMenu();
  const sg::Image open = frames(2);
  writeTestFrame(open, "overlay_menu_open");
  EXPECT_GT(overlayTitleBarPixels(open), 1000);
  EXPECT_EQ(overlayTitleBarPixels(closed), 0);
  EXPECT_GT(page.pageDraws.load(), 0);
  EXPECT_TRUE(overlay::isOwnPageOpen());
  // front() is the top-left pixel, which lies outside the menu window.
  EXPECT_EQ(open.pixels.front(), closed.pixels.front()) << "outside the menu the game's picture stays";

  // The same hotkey that opened the menu closes it, and the next frame must match the closed frame
  // pixel for pixel.
  press(page.hotkey.load());
  EXPECT_EQ(frames(1).pixels, closed.pixels) << "closed again: the game's frame untouched";
  EXPECT_EQ(renderer->framesPresented(), 7u);
}

// wantsFrame makes the HUD draw with the menu closed. A NaN scale is accepted as 1, which gives
// ratio 1 and font 0.75 at 720 lines. Scale 2 then gives 0.75 × 2 = 1.5, and the ratio stays 1
// because the page's scale and the overlay's are the same value.
TEST_F(PresentHook, PagesWantingFramesGetTheirHudAtTheirScale) {
  page.wantsFrame.store(true);
  page.scale.store(std::nanf(""));
  frames(2);
  EXPECT_EQ(page.hudDraws.load(), 2) << "the first frame after set-up draws already";
  EXPECT_FLOAT_EQ(page.lastHudRatio.load(), 1.0f);
  EXPECT_FLOAT_EQ(page.lastFontGlobalScale.load(), 0.75f) << "720 lines";
  page.scale.store(2.0f);
  frames(1);
  EXPECT_FLOAT_EQ(page.lastFontGlobalScale.load(), 1.5f) << "the host's page scale scales the font";
  EXPECT_FLOAT_EQ(page.lastHudRatio.load(), 1.0f) << "its own page's ratio to the overlay scale";
}

// The elapsed time must cover the 120 ms sleep. The 5000 ms bound catches a time taken from the
// wrong clock.
TEST_F(PresentHook, OnOverlayFrameHearsTheTimeSinceTheLastFrame) {
  frames(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  frames(1);
  EXPECT_GE(page.lastElapsedMs.load(), 120.0f);
  EXPECT_LT(page.lastElapsedMs.load(), 5000.0f);
}

// While the renderer is occluded, presents still reach the game with S_OK, but the page hears none
// and lastFrameTime does not move. The menu is drawn again once occlusion ends.
TEST_F(PresentHook, ATestPresentDrawsNothingAndStillReachesTheGame) {
  openMenu();
  frames(1);
  const int presents = page.presents.load();
  const double last = o.lastFrameTime.load();
  renderer->setOccluded(true);
  frames(3);
  EXPECT_EQ(renderer->lastPresentResult(), sg::S_OK);
  EXPECT_EQ(page.presents.load(), presents) << "no overlay frame for a test present";
  EXPECT_EQ(o.lastFrameTime.load(), last);
  renderer->setOccluded(false);
  EXPECT_GT(overlayTitleBarPixels(frames(1)), 0);
}

// sync() lets the window take its new size before the first frame after the switch. Every
// following frame must be 1920 wide, carry the menu and raise no fatal error, and the page hears
// exactly one resize.
TEST_F(PresentHook, GoingFullScreenLosesNoFrame) {
  openMenu();
  frames(2);
  renderer->setFullscreen(true, 1920, 1080);
  window->sync(); // the window has its new size
  for (int i = 0; i < 5; ++i) {
    const sg::Image frame = frames(1);
    EXPECT_TRUE(renderer->fatalError().empty()) << renderer->fatalError();
    EXPECT_EQ(frame.width, 1920);
    EXPECT_GT(overlayTitleBarPixels(frame), 0) << "frame " << i << " after the switch";
  }
  EXPECT_EQ(page.resizes.load(), 1);
  writeTestFrame(frames(1), "overlay_menu_fullscreen");
}

// A page that throws on every frame must not stop the game's presents. The frames are not drawn,
// the failure is logged once across all three, and drawing resumes when the page stops throwing.
TEST_F(PresentHook, AFailingPageFrameIsLoggedOnceSkippedAndRecovered) {
  openMenu();
  page.throwInDrawPage.store(true);
  const std::uint64_t before = renderer->framesPresented();
  const sg::Image failed = frames(3);
  EXPECT_EQ(renderer->framesPresented(), before + 3) << "the game presents whatever the overlay does";
  EXPECT_EQ(overlayTitleBarPixels(failed), 0) << "the failed frame is not drawn";
  EXPECT_EQ(page.countLogged("in-game overlay: an overlay frame failed - it was not drawn"), 1);
  page.throwInDrawPage.store(false);
  EXPECT_GT(overlayTitleBarPixels(frames(2)), 0) << "Dear ImGui ended the failed frames and goes on";
}

// Leftovers pushed or begun by the page must be ended by the overlay. The next frame then draws
// the page exactly once.
TEST_F(PresentHook, APageThatLeavesThingsOpenDoesNotStopTheGame) {
  openMenu();
  page.leaveThingsOpen.store(true);
  const sg::Image frame = frames(3);
  EXPECT_GT(overlayTitleBarPixels(frame), 0) << "the menu is drawn, its page's leftovers ended";
  page.leaveThingsOpen.store(false);
  const int draws = page.pageDraws.load();
  frames(1);
  EXPECT_EQ(page.pageDraws.load(), draws + 1) << "and the menu goes on";
  EXPECT_EQ(renderer->framesPresented(), 5u);
}

// After stopOverlay the game's window procedure is back and the overlay's graphics objects are
// freed. The present hook stays in place but only forwards: the game still presents, the page
// hears nothing, and the hotkey no longer opens the menu.
TEST_F(PresentHook, StoppingLeavesTheHooksPassingEveryCallThrough) {
  frames(1);
  // Taken before the menu opens, so it should lack the view and font texture that must be gone
  // again after stopping.
  const sg::LiveObjects before = sg::live_objects(); // the game's own objects
  openMenu();
  frames(2);
  ASSERT_EQ(host::windowProc(window->handle()), &overlay::overlayWindowProc);
  overlay::stopOverlay();
  EXPECT_STREQ(overlay::overlayStatusText(), "off");
  EXPECT_NE(host::windowProc(window->handle()), &overlay::overlayWindowProc) << "the game's procedure is back";
  EXPECT_EQ(sg::live_objects(), before) << "the overlay's view and font texture are gone";
  const int presents = page.presents.load();
  const std::uint64_t presented = renderer->framesPresented();
  const sg::Image after = frames(3);
  EXPECT_EQ(renderer->framesPresented(), presented + 3);
  EXPECT_EQ(page.presents.load(), presents);
  EXPECT_EQ(overlayTitleBarPixels(after), 0);
  press(page.hotkey.load());
  EXPECT_FALSE(o.menuVisible.load());

  // Started again, the same hooks carry a new overlay.
  ASSERT_TRUE(overlay::startOverlay(page.config()));
  openMenu();
  EXPECT_GT(overlayTitleBarPixels(frames(2)), 0);
}

// A present from another window's swap chain is recorded as rejected, and the game's chain is
// kept.
TEST_F(PresentHook, SwapChainsOfOtherWindowsAreLeftAlone) {
  frames(1);
  ASSERT_EQ(o.swapChain.load(), toHost(renderer->swapChain()));
  // A tool window with a swap chain of its own.
  ASSERT_TRUE(sw::register_class(u"ToolWindow", &sw::def_window_proc));
  sw::HWND tool = sw::create_window(u"ToolWindow", u"", 0, 0, 200, 100);
  sg::SwapChainDesc desc;
  desc.bufferDesc.format = sg::FORMAT_R8G8B8A8_UNORM;
  desc.bufferCount = 1;
  desc.outputWindow = tool;
  sg::SwapChain* toolChain = nullptr;
  ASSERT_EQ(sg::create_device_and_swap_chain(sg::DriverType::Hardware, 0, nullptr, 0, sg::SDK_VERSION, &desc,
                                             &toolChain, nullptr, nullptr, nullptr),
            sg::S_OK);
  EXPECT_EQ(toolChain->present(0, 0), sg::S_OK);
  EXPECT_EQ(o.rejectedSwapChain.load(), toHost(toolChain));
  EXPECT_EQ(o.swapChain.load(), toHost(renderer->swapChain()));
  openMenu();
  EXPECT_GT(overlayTitleBarPixels(frames(1)), 0);
  toolChain->Release();
  sw::destroy_window(tool);
  sw::unregister_class(u"ToolWindow");
}

// A second game window's chain is rejected while the first still presents. The test then sleeps
// 600 ms, past the half second of silence the overlay waits, and the second chain is taken. The
// hotkey sent to the second window opening the menu shows the window procedure moved with it.
TEST_F(PresentHook, MovesToTheGamesNewSwapChainOnceTheOldOneFallsSilent) {
  // A second game window presenting right after the first one: not taken while the first lives.
  sw::GameWindow second(windowOptions());
  sg::GameRenderer secondRenderer(second.handle(), rendererOptions());
  frames(1);
  secondRenderer.swapChain()->present(0, 0);
  EXPECT_EQ(o.rejectedSwapChain.load(), toHost(secondRenderer.swapChain()));
  EXPECT_EQ(o.swapChain.load(), toHost(renderer->swapChain()));

  // The first falls silent; the second is looked at again after half a second and taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  secondRenderer.renderFrame();
  EXPECT_EQ(o.swapChain.load(), toHost(secondRenderer.swapChain()));
  secondRenderer.renderFrame();
  sw::key_press(second.handle(), page.hotkey.load()); // the overlay's procedure is on the new window
  second.sync();
  secondRenderer.renderFrame();
  sg::Image frame;
  ASSERT_TRUE(sg::copy_presented_frame(secondRenderer.swapChain(), frame));
  EXPECT_GT(overlayTitleBarPixels(frame), 0);
  // second and secondRenderer are destroyed when the scope ends, so the overlay must let go of
  // that window before then.
  overlay::stopOverlay(); // before the second window goes
}

// After the game recreates its swap chain and a 600 ms pause, the overlay must be on the chain the
// renderer now reports, with the menu drawn and no fatal error.
TEST_F(PresentHook, FollowsTheGameWhenItRecreatesItsSwapChain) {
  openMenu();
  frames(2);
  renderer->recreateSwapChain();
  // Wherever the new swap chain lives (often at the old one's address), the overlay follows it.
  for (int i = 0; i < 3; ++i)
    frames(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const sg::Image frame = frames(3);
  EXPECT_EQ(o.swapChain.load(), toHost(renderer->swapChain()));
  EXPECT_GT(overlayTitleBarPixels(frame), 0);
  EXPECT_TRUE(renderer->fatalError().empty());
}

// Without a shader compiler the renderer cannot start. The overlay keeps waiting, does not replace
// the window procedure and ignores the hotkey, while all three presents still reach the game.
TEST_F(PresentHook, ARendererThatCannotStartLeavesTheOverlayWaiting) {
  overlay::stopOverlay();
  sg::set_shader_compiler_available(false);
  ASSERT_TRUE(overlay::startOverlay(page.config()));
  frames(3);
  EXPECT_STREQ(overlay::overlayStatusText(), "hosting - waiting for the game's DirectX 11 window");
  EXPECT_FALSE(overlay::isOverlayPresenting());
  EXPECT_NE(host::windowProc(window->handle()), &overlay::overlayWindowProc);
  press(page.hotkey.load());
  EXPECT_EQ(renderer->framesPresented(), 3u);
  EXPECT_EQ(page.presents.load(), 0);
}

TEST_F(PresentHook, UsesTheWindowsFontWhenItCanReadItAndTheDefaultOtherwise) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows folder is the system's own here, not one a test may fill";
#endif
  // A per-process temporary folder plays the role of the Windows directory, so parallel runs do
  // not share one.
  const fs::path windows = fs::temp_directory_path() / ("rubble-windows-" + std::to_string(::getpid()));
  fs::create_directories(windows / "Fonts");
  const fs::path dejavu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // Restarts the overlay and draws one frame so it loads its font. It then reads the first font's
  // pixel size from the overlay's own context, switching back to the caller's context afterwards.
  auto fontSizeAfterStart = [&] {
    overlay::stopOverlay();
    EXPECT_TRUE(overlay::startOverlay(page.config()));
    frames(1);
    ImGuiContext* context = o.imgui.load();
    EXPECT_NE(context, nullptr);
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    const float size = ImGui::GetIO().Fonts->ConfigData[0].SizePixels;
    ImGui::SetCurrentContext(previous);
    return size;
  };
  sw::set_windows_directory(windows);
  std::ofstream(windows / "Fonts" / "segoeui.ttf", std::ios::binary) << "not a font at all, just text";
  // A file that is not a font falls back to Dear ImGui's built-in 13 px font.
  EXPECT_EQ(fontSizeAfterStart(), 13.0f) << "an unreadable font is not handed to Dear ImGui";
  // Only runs where this system TrueType font exists. A readable font is loaded at 18 px.
  if (fs::exists(dejavu)) {
    fs::copy_file(dejavu, windows / "Fonts" / "segoeui.ttf", fs::copy_options::overwrite_existing);
    EXPECT_EQ(fontSizeAfterStart(), 18.0f);
  }
  sw::set_windows_directory({});
  fs::remove_all(windows);
}

// Runs the same game on Direct3D 12.
class DirectX12Game : public HostedOverlay {
protected:
  sg::GameRenderer::Options rendererOptions() const override {
    sg::GameRenderer::Options options = HostedOverlay::rendererOptions();
    options.direct3d12 = true;
    return options;
  }
};

// On DirectX 12 all five presents reach the game. The message is logged once, no swap chain is
// taken and siblings are refused. Stopping clears the flag, and the next present after a restart
// sets it again.
TEST_F(DirectX12Game, EveryPresentIsForwardedAndStoppingClearsTheFlag) {
  frames(5);
  EXPECT_EQ(renderer->framesPresented(), 5u);
  EXPECT_TRUE(o.directX12.load());
  EXPECT_EQ(page.countLogged("in-game overlay: the game is not running on DirectX 11 - use the mods' tabs in the UE4SS window instead"), 1);
  EXPECT_STREQ(overlay::overlayStatusText(), "not available (the game runs on DirectX 12)");
  EXPECT_FALSE(overlay::isOverlayPresenting());
  EXPECT_EQ(o.swapChain.load(), nullptr) << "no swap chain is ever set up";
  overlay::PageDescV2 sibling{};
  sibling.size = sizeof sibling;
  sibling.id = "world";
  EXPECT_EQ(overlay::overlayApiTable(2)->RegisterPage(&sibling), 0) << "no sibling joins an inert overlay";

  overlay::stopOverlay();
  EXPECT_FALSE(o.directX12.load());
  ASSERT_TRUE(overlay::startOverlay(page.config()));
  frames(1);
  EXPECT_TRUE(o.directX12.load()) << "found again on the next present";
  EXPECT_EQ(renderer->framesPresented(), 6u);
}

} // namespace
} // namespace rubble::test
