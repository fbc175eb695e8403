// A Dear ImGui window drawn by this module's own Dear ImGui, rendered by the stand-in renderer
// backend onto a swap chain's back buffer between the game's drawing and its present, as the
// overlay does it.

#include "mod/host/graphics.h"
#include "mod/host/window.h"
#include "sim/graphics/device.h"
#include "sim/graphics/swap_chain.h"
#include "tests/support/frames.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>

namespace sg = sim::graphics;
namespace host = rubble::host;

namespace {

// The colour the game clears its back buffer to on every frame; the last check counts any pixel
// outside the ImGui window that differs from it by even one bit.
constexpr std::uint32_t kGameClear = sg::rgba(20, 60, 30);
// Same red, green and blue as the opaque IM_COL32(230, 20, 20, 255) rectangle drawn in the test,
// so clipped pixels are compared for exact equality with no tolerance.
constexpr std::uint32_t kClippedRed = sg::rgba(230, 20, 20);
// Client size of the window, ImGui's display size and the bounds of the full-frame scans alike.
constexpr int kWidth = 640, kHeight = 400;

// Pixel rectangle whose right and bottom edges are excluded, so a 60 by 30 clip holds exactly 1800
// pixels.
struct Box {
  int x0, y0, x1, y1; // pixels, half-open
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Each float corner is truncated toward zero: a window at x 100.0 starts at pixel 100, and a right
// edge of 420.7 ends before 420.
Box boxOf(ImVec2 min, ImVec2 max) {
  return Box{static_cast<int>(min.x), static_cast<int>(min.y), static_cast<int>(max.x), static_cast<int>(max.y)};
}

// Only pixels inside the image are tested, so a box reaching past an edge counts just its visible
// part, and an empty or inverted box yields 0.
int countPixels(const sg::Image& image, const Box& box, const std::function<bool(std::uint32_t)>& test) {
  int n = 0;
  for (int y = std::max(box.y0, 0); y < std::min(box.y1, image.height); ++y) {
    for (int x = std::max(box.x0, 0); x < std::min(box.x1, image.width); ++x)
      n += test(image.at(x, y)) ? 1 : 0;
  }
  return n;
}

// Red, green and blue must each lie within the tolerance; alpha is ignored. With tolerance 12, a
// wanted (255, 158, 38) accepts (245, 150, 40) but not (240, 158, 38).
bool near(std::uint32_t c, std::uint32_t want, int tolerance) {
  return std::abs(sg::red(c) - sg::red(want)) <= tolerance && std::abs(sg::green(c) - sg::green(want)) <= tolerance &&
         std::abs(sg::blue(c) - sg::blue(want)) <= tolerance;
}

// Each test gets a window, a two-buffer swap chain with its device and immediate context, the
// game's back-buffer view and a fresh ImGui context; the renderer is started by the test itself.
class ImGuiBackend : public ::testing::Test {
protected:
  void SetUp() override {
    // Snapshot taken before anything is made, so TearDown can show that every object made in
    // between was released.
    baseline = sg::live_objects();
    ASSERT_TRUE(host::registerPlainWindowClass(u"ImGuiBackendTest"));
    window = host::createPlainWindow(u"ImGuiBackendTest", kWidth, kHeight);
    sg::SwapChainDesc desc;
    desc.bufferDesc.format = sg::FORMAT_R8G8B8A8_UNORM;
    desc.bufferCount = 2;
    desc.outputWindow = window;
    ASSERT_EQ(sg::create_device_and_swap_chain(sg::DriverType::Hardware, 0, nullptr, 0, sg::SDK_VERSION, &desc, &chain,
                                               &device, nullptr, &context),
              sg::S_OK);
    // The game's own view, made through the host seam and held for the whole test; it is released
    // in TearDown only after being unbound.
    gameView = reinterpret_cast<sg::RenderTargetView*>(host::createBackBufferView(hostChain(), hostDevice()));
    // A fresh ImGui context per test, so style changes and the font atlas do not carry over from
    // one test to the next.
    imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui);
    ImGuiIO& io = ImGui::GetIO();
    // With no ini or log file names, ImGui reads and writes no files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // ImGui::NewFrame needs a display size and a positive delta time; the window's fixed position
    // and size are laid out in this 640 by 400 space.
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60.0f;
    ImGui::StyleColorsDark();
    // The check mark colour (1.00, 0.62, 0.15) becomes about (255, 158, 38) in bytes, which is the
    // colour the first test searches for within 12.
    ImGui::GetStyle().Colors[ImGuiCol_CheckMark] = ImVec4(1.00f, 0.62f, 0.15f, 1.0f);
  }

  // The renderer stops first, while the ImGui context whose IO holds its data still exists;
  // targets are unbound before the view that was bound is released.
  void TearDown() override {
    // When no renderer is running this does nothing, as the shutdown test shows, so tests that
    // stopped it themselves or never started it also pass through here.
    host::shutdownRenderer();
    ImGui::DestroyContext(imgui);
    context->setRenderTargets(0, nullptr, nullptr);
    gameView->Release();
    context->Release();
    chain->Release();
    device->Release();
    host::destroyWindow(window);
    host::unregisterWindowClass(u"ImGuiBackendTest");
    // A leak fails the test without stopping the rest of the teardown.
    EXPECT_EQ(sg::live_objects(), baseline);
  }

  // The same pointers, typed as the opaque host types that the host functions take.
  host::SwapChain* hostChain() { return reinterpret_cast<host::SwapChain*>(chain); }
  host::GraphicsDevice* hostDevice() { return reinterpret_cast<host::GraphicsDevice*>(device); }
  host::DeviceContext* hostContext() { return reinterpret_cast<host::DeviceContext*>(context); }

  // One game frame: the game clears its back buffer, the overlay draws on top, the game presents.
  void presentFrame(const std::function<void()>& drawUi) {
    // Bound as the game would bind it; the overlay later saves this binding and puts it back.
    context->setRenderTargets(1, &gameView, nullptr);
    // The byte colour is spread over 0 to 1: red 20 becomes 20 / 255, about 0.078.
    const float clear[4] = {sg::red(kGameClear) / 255.0f, sg::green(kGameClear) / 255.0f,
                            sg::blue(kGameClear) / 255.0f, 1.0f};
    context->clearRenderTargetView(gameView, clear);

    // The renderer's frame is started before ImGui's, and the UI is built between ImGui::NewFrame
    // and ImGui::Render, which fills GetDrawData.
    host::newRendererFrame();
    ImGui::NewFrame();
    drawUi();
    ImGui::Render();
    // A new view each frame, released once the game's targets are back, so no overlay view
    // outlives the frame; a live view makes resizeBuffers fail.
    host::RenderTargetView* overlayView = host::createBackBufferView(hostChain(), hostDevice());
    // Saving takes a reference to the game's bound view; restoring rebinds the view, drops that
    // reference and clears saved.view.
    host::SavedRenderTargets saved = host::saveRenderTargets(hostContext());
    host::bindRenderTarget(hostContext(), overlayView);
    host::renderDrawData(ImGui::GetDrawData());
    host::restoreRenderTargets(hostContext(), saved);
    host::release(overlayView);
    // Sync interval 1; present refuses intervals above 4 and chains whose window is gone.
    ASSERT_EQ(chain->present(1, 0), sg::S_OK);
  }

  sg::LiveObjects baseline;
  host::WindowHandle window = nullptr;
  sg::SwapChain* chain = nullptr;
  sg::Device* device = nullptr;
  sg::DeviceContext* context = nullptr;
  sg::RenderTargetView* gameView = nullptr;
  ImGuiContext* imgui = nullptr;
};

} // namespace

TEST_F(ImGuiBackend, DrawsTextCheckBoxAndSliderInsideTheWindowAndNothingOutsideTheClip) {
  // One renderer per ImGui context: a second start on the same context is refused.
  ASSERT_TRUE(host::initRenderer(hostDevice(), hostContext()));
  EXPECT_FALSE(host::initRenderer(hostDevice(), hostContext())) << "one renderer per context";

  // Filled in by the lambda on every frame, so after both frames they hold the second frame's
  // rectangles.
  Box windowBox{}, textBox{}, checkBox{}, sliderBox{}, clipBox{};
  bool enabled = true;
  float strength = 0.7f;
  auto drawUi = [&] {
    // A fixed position and size put the window at (100, 80) to (420, 280).
    ImGui::SetNextWindowPos(ImVec2(100, 80));
    ImGui::SetNextWindowSize(ImVec2(320, 200));
    ImGui::Begin("Korvex test", nullptr, ImGuiWindowFlags_NoCollapse);
    ImGui::Text("Blast radius 12.5 m");
    textBox = boxOf(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::Checkbox("Enabled", &enabled);
    // The square is the first frame-height of the item; the label follows it.
    const ImVec2 min = ImGui::GetItemRectMin();
    // The square is frame height wide and tall from the item's top-left corner, so the orange
    // count leaves out the label text.
    checkBox = boxOf(min, ImVec2(min.x + ImGui::GetFrameHeight(), min.y + ImGui::GetFrameHeight()));
    ImGui::SliderFloat("Strength", &strength, 0.0f, 1.0f);
    sliderBox = boxOf(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // A rectangle far larger than the clip rectangle it is drawn with.
    ImDrawList* list = ImGui::GetWindowDrawList();
    // Starts 10 pixels right of and below the cursor after the slider and spans 60 by 30.
    const ImVec2 clipMin(ImGui::GetCursorScreenPos().x + 10, ImGui::GetCursorScreenPos().y + 10);
    const ImVec2 clipMax(clipMin.x + 60, clipMin.y + 30);
    // The third argument intersects the pushed rectangle with the clip rectangle already in
    // effect.
    list->PushClipRect(clipMin, clipMax, true);
    // Covers the whole display, so anything red outside clipBox would show that the clip was not
    // applied.
    list->AddRectFilled(ImVec2(0, 0), ImVec2(kWidth, kHeight), IM_COL32(230, 20, 20, 255));
    list->PopClipRect();
    clipBox = boxOf(clipMin, clipMax);
    // Position plus size; for this window (100, 80) to (420, 280).
    windowBox = boxOf(ImGui::GetWindowPos(), ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x,
                                                    ImGui::GetWindowPos().y + ImGui::GetWindowSize().y));
    ImGui::End();
  };
  presentFrame(drawUi);
  presentFrame(drawUi);

  sg::Image frame;
  // The copy fails until something has been presented.
  ASSERT_TRUE(sg::copy_presented_frame(chain, frame));
  // Writes the last presented frame as a PNG and returns its path, which is empty when writing
  // fails.
  const std::filesystem::path png = rubble::test::writePresentedFrame(chain, "imgui_backend_window");
  ASSERT_FALSE(png.empty());
  sg::Image reread;
  ASSERT_TRUE(sg::read_png(png, reread));
  EXPECT_EQ(reread.pixels, frame.pixels) << "the picture holds the presented frame";

  // Text: bright glyph pixels over the dark window background, within the text's rectangle.
  const int textPixels = countPixels(frame, textBox, [](std::uint32_t c) { return sg::red(c) > 200 && sg::green(c) > 200; });
  // More than 40 bright pixels, but under half the box: a text box 150 by 13 holds 1950 pixels, so
  // glyphs must stay below 975.
  EXPECT_GT(textPixels, 40);
  EXPECT_LT(textPixels, (textBox.x1 - textBox.x0) * (textBox.y1 - textBox.y0) / 2) << "glyphs, not a filled block";
  // The check mark in the style's orange.
  EXPECT_GT(countPixels(frame, checkBox, [](std::uint32_t c) { return near(c, sg::rgba(255, 158, 38), 12); }), 10);
  // The slider's grab in the style's colour.
  const ImVec4 grab = ImGui::GetStyle().Colors[ImGuiCol_SliderGrab];
  // Each float channel is rounded to a byte: 0.5 gives 128.0, which becomes 128.
  const std::uint32_t grabColour = sg::rgba(static_cast<std::uint8_t>(grab.x * 255 + 0.5f),
                                            static_cast<std::uint8_t>(grab.y * 255 + 0.5f),
                                            static_cast<std::uint8_t>(grab.z * 255 + 0.5f));
  // A tighter tolerance of 6 than the check mark's 12.
  EXPECT_GT(countPixels(frame, sliderBox, [&](std::uint32_t c) { return near(c, grabColour, 6); }), 20);

  // The red rectangle fills its clip rectangle and nothing beyond it.
  const int insideClip = countPixels(frame, clipBox, [](std::uint32_t c) { return c == kClippedRed; });
  // Every pixel of the clip is exactly red: 60 times 30 gives 1800.
  EXPECT_EQ(insideClip, (clipBox.x1 - clipBox.x0) * (clipBox.y1 - clipBox.y0));
  // The red count over the whole frame must equal the count inside the clip, so no red reached
  // beyond it.
  EXPECT_EQ(countPixels(frame, Box{0, 0, kWidth, kHeight}, [](std::uint32_t c) { return c == kClippedRed; }), insideClip);

  // Outside the window the game's picture is untouched.
  int outside = 0, changed = 0;
  // Every pixel outside the window box must keep the game's clear colour.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (windowBox.contains(x, y))
        continue;
      ++outside;
      changed += frame.at(x, y) != kGameClear ? 1 : 0;
    }
  }
  // Guards against a window box that covers the whole frame, which would leave the unchanged check
  // with nothing to test.
  EXPECT_GT(outside, 0);
  EXPECT_EQ(changed, 0);
}

TEST_F(ImGuiBackend, ShutdownGivesBackTheFontTextureAndItsReferences) {
  // Taken after the fixture's objects exist, so only the renderer's own objects are compared.
  const sg::LiveObjects before = sg::live_objects();
  ASSERT_TRUE(host::initRenderer(hostDevice(), hostContext()));
  // The immediate context shares the device's count: creator, context, swap chain, and the
  // backend's device and context.
  EXPECT_EQ(device->refCount(), 5u);
  presentFrame([] { ImGui::Text("x"); });
  // The only new texture after one frame is the font atlas.
  EXPECT_EQ(sg::live_objects().textures, before.textures + 1) << "the font atlas";
  EXPECT_NE(ImGui::GetIO().Fonts->TexID, nullptr);

  host::shutdownRenderer();
  EXPECT_EQ(sg::live_objects(), before);
  EXPECT_EQ(ImGui::GetIO().BackendRendererUserData, nullptr);
  EXPECT_EQ(ImGui::GetIO().Fonts->TexID, nullptr);
  EXPECT_EQ(device->refCount(), 3u);
  // A second shutdown finds nothing to release and must not fail.
  host::shutdownRenderer(); // nothing left to shut down
  // A null device is refused.
  EXPECT_FALSE(host::initRenderer(nullptr, hostContext()));
}

TEST_F(ImGuiBackend, ARendererThatCannotCompileItsShadersDoesNotStart) {
  // With shader compilation off, a start fails and leaves no backend data in ImGui's IO; once
  // compilation is back, the same context can start a renderer, which TearDown stops.
  sg::set_shader_compiler_available(false);
  EXPECT_FALSE(host::initRenderer(hostDevice(), hostContext()));
  EXPECT_EQ(ImGui::GetIO().BackendRendererUserData, nullptr);
  sg::set_shader_compiler_available(true);
  EXPECT_TRUE(host::initRenderer(hostDevice(), hostContext()));
}
