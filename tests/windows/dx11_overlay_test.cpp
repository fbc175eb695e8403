// The window and graphics sides of the host seam on the real platform: a real "UnrealWindow", a
// real DXGI swap chain on it, the real Present and ResizeBuffers of dxgi.dll hooked with the hook
// library, Dear ImGui's own DirectX 11 backend drawing in the detour, and the frame read back
// through a staging texture into a PNG file.

#include "hook/hook.h"
#include "mod/host/graphics.h"
#include "mod/host/os.h"
#include "mod/host/window.h"

#include <gtest/gtest.h>
#include <imgui.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <d3d11.h>
#include <windows.h>

#include <stb/stb_image_write.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <string>
#include <vector>

namespace host = rubble::host;
namespace hook = rubble::hook;

namespace {

// The client area's size. SetUp grows the outer frame with AdjustWindowRect so the swap chain made
// on the client area comes out exactly kWidth by kHeight, which the second test checks through
// describeSwapChain.
constexpr int kWidth = 640;
constexpr int kHeight = 360;

// What the detours saw and drew, for the test body to check.
struct Overlay {
  // Trampolines to the original Present and ResizeBuffers, written by createHook. Each detour ends
  // by calling through them so the real dxgi.dll work still happens.
  host::PresentFn present = nullptr;
  host::ResizeBuffersFn resizeBuffers = nullptr;
  // Counted in the detours and read by the test body to show that each real call went through the
  // hook.
  std::atomic<int> presents{0};
  std::atomic<int> resizes{0};
  ImGuiContext* imgui = nullptr;
  // Set once initRenderer succeeds on the game's device. It stays false after a failure, so the
  // next Present tries again.
  bool rendererReady = false;
  std::vector<std::uint8_t> pixels; // RGBA of the last frame, read before it was presented
  std::uint32_t pixelsWidth = 0, pixelsHeight = 0;
};
Overlay gOverlay;

// The back buffer's pixels through a staging copy: the way a frame recorder reads a real GPU frame.
void readBack(host::SwapChain* chain) {
  // The back buffer cannot be mapped by the CPU, so a texture with the same description but
  // staging usage, no bind flags and CPU read access is made, filled with CopyResource, and
  // mapped. GetBuffer, GetDevice and GetImmediateContext each hand back a counted reference, and
  // all three are released at the end.
  auto* swapChain = reinterpret_cast<IDXGISwapChain*>(chain);
  ID3D11Texture2D* buffer = nullptr;
  if (FAILED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer))))
    return;
  ID3D11Device* device = nullptr;
  buffer->GetDevice(&device);
  ID3D11DeviceContext* context = nullptr;
  device->GetImmediateContext(&context);
  D3D11_TEXTURE2D_DESC desc{};
  buffer->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ID3D11Texture2D* staging = nullptr;
  if (SUCCEEDED(device->CreateTexture2D(&desc, nullptr, &staging))) {
    context->CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      // Rows are copied one at a time because the mapped RowPitch may be wider than a packed row.
      // At four bytes a pixel, a 640-wide row is 2560 bytes wherever the mapped rows start.
      gOverlay.pixels.resize(std::size_t{desc.Width} * desc.Height * 4);
      for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&gOverlay.pixels[std::size_t{y} * desc.Width * 4],
                    static_cast<const std::uint8_t*>(mapped.pData) + std::size_t{y} * mapped.RowPitch, desc.Width * 4);
      // The width and height change only on a successful map, so after a failure they still
      // describe the last frame read.
      gOverlay.pixelsWidth = desc.Width;
      gOverlay.pixelsHeight = desc.Height;
      context->Unmap(staging, 0);
    }
    staging->Release();
  }
  context->Release();
  device->Release();
  buffer->Release();
}

// Runs in place of Present. It draws the ImGui window over the game's finished frame on the game's
// own device, reads the result back, then forwards to the original so the frame is still shown.
// The device and context fetched here are released before forwarding.
host::GraphicsResult presentDetour(host::SwapChain* chain, std::uint32_t syncInterval, std::uint32_t flags) {
  gOverlay.presents.fetch_add(1);
  host::GraphicsDevice* device = host::d3d11DeviceOf(chain);
  host::DeviceContext* context = host::immediateContextOf(device);
  // The ImGui calls below work on the current context, so the one SetUp made is selected on every
  // call.
  ImGui::SetCurrentContext(gOverlay.imgui);
  if (!gOverlay.rendererReady)
    gOverlay.rendererReady = host::initRenderer(device, context);
  if (gOverlay.rendererReady) {
    host::SwapChainInfo info;
    host::describeSwapChain(chain, info);
    // The display size follows the swap chain on every frame, so after ResizeBuffers the UI lays
    // out over the new buffers unprompted. DeltaTime is fixed at one sixtieth of a second rather
    // than measured.
    ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(info.width), static_cast<float>(info.height));
    ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    host::newRendererFrame();
    ImGui::NewFrame();
    // A pinned position and size make the drawn area predictable for the test's pixel checks.
    ImGui::SetNextWindowPos(ImVec2(40, 40));
    ImGui::SetNextWindowSize(ImVec2(320, 160));
    ImGui::Begin("KORVEX MODS");
    ImGui::TextUnformatted("Dear ImGui's DirectX 11 backend over a real swap chain");
    ImGui::End();
    ImGui::Render();
    // A back buffer view is made for each frame and released right after drawing, so the overlay
    // holds no back buffer reference when the game calls ResizeBuffers. The game's bound render
    // targets are saved and restored around the draw, so its pipeline is left as it was.
    host::RenderTargetView* view = host::createBackBufferView(chain, device);
    host::SavedRenderTargets saved = host::saveRenderTargets(context);
    host::bindRenderTarget(context, view);
    host::renderDrawData(ImGui::GetDrawData());
    host::restoreRenderTargets(context, saved);
    host::release(view);
    // Read after drawing and before forwarding, so the pixels hold the game's clear colour with
    // the overlay on top.
    readBack(chain);
  }
  host::release(context);
  host::release(device);
  return gOverlay.present(chain, syncInterval, flags);
}

// Only counts and forwards: the overlay keeps no views across frames, so it has nothing to release
// before a resize.
host::GraphicsResult resizeDetour(host::SwapChain* chain, std::uint32_t count, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t format, std::uint32_t flags) {
  gOverlay.resizes.fetch_add(1);
  return gOverlay.resizeBuffers(chain, count, width, height, format, flags);
}

// The window's procedure as the game has it, and the overlay's in front of it.
std::atomic<int> gGameProcKeys{0};
std::atomic<int> gOverlayProcKeys{0};
host::WindowProc gPreviousProc = nullptr;

// The window class's own procedure, the game's side. It counts key-downs and hands every message
// to the default procedure.
LRESULT CALLBACK gameWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_KEYDOWN)
    gGameProcKeys.fetch_add(1);
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// Put in front of the game's procedure by replaceWindowProc. It keeps the key F1 + 5 for itself
// (the test posts VK_F6) and passes everything else to gPreviousProc through callWindowProc.
std::intptr_t overlayWindowProc(host::WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  if (message == host::wm::KeyDown && wParam == host::vk::F1 + 5) {
    gOverlayProcKeys.fetch_add(1);
    return 0; // the hotkey is the overlay's own
  }
  return host::callWindowProc(gPreviousProc, window, message, wParam, lParam);
}

// Drains every message for this thread's windows. Posted key-downs reach a procedure only when
// dispatched here, so the tests pump before checking counts.
void pumpMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// Lowercases each UTF-16 code unit so the ending of the module path can be compared without regard
// to case.
std::u16string lower(std::u16string text) {
  for (char16_t& c : text)
    c = static_cast<char16_t>(std::towlower(c));
  return text;
}

// Each test gets a new visible window of the registered class, using the game's procedure, and a
// new ImGui context. The overlay state is reset because the detours can reach it only through the
// global gOverlay.
class RealDirect3D11 : public ::testing::Test {
protected:
  void SetUp() override {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = gameWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"UnrealWindow";
    ::RegisterClassExW(&windowClass);
    // AdjustWindowRect turns the wanted client rectangle into the outer window size, so the client
    // area is 640 by 360.
    RECT frame{0, 0, kWidth, kHeight};
    ::AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    window = ::CreateWindowExW(0, L"UnrealWindow", L"EDF World Brothers", WS_OVERLAPPEDWINDOW, 0, 0,
                               frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    ::ShowWindow(window, SW_SHOW);
    // Processes the messages that creating and showing the window queue, before the test posts its
    // own.
    pumpMessages();
    gOverlay.presents = 0;
    gOverlay.resizes = 0;
    gOverlay.rendererReady = false;
    gOverlay.pixels.clear();
    gOverlay.imgui = ImGui::CreateContext();
    // With no INI file name, ImGui does not write its window settings to disk between runs.
    ImGui::GetIO().IniFilename = nullptr;
  }
  void TearDown() override {
    // shutdownRenderer is called with the overlay's context selected, and the context is destroyed
    // only after that.
    ImGui::SetCurrentContext(gOverlay.imgui);
    host::shutdownRenderer();
    ImGui::DestroyContext(gOverlay.imgui);
    // The first test destroys the window itself and clears the handle, so it is destroyed here
    // only when still set. The class is unregistered so the next SetUp can register it again.
    if (window != nullptr)
      ::DestroyWindow(window);
    ::UnregisterClassW(L"UnrealWindow", ::GetModuleHandleW(nullptr));
  }
  host::WindowHandle handle() const { return reinterpret_cast<host::WindowHandle>(window); }

  HWND window = nullptr;
};

// Checks the class by its exact name, then chains the overlay procedure in front and sends one
// hotkey and one ordinary key through the real queue. The overlay should swallow the first key and
// pass the second on.
TEST_F(RealDirect3D11, TheWindowIsAnUnrealWindowWhoseProcedureChainsThroughTheOverlay) {
  EXPECT_TRUE(host::isWindow(handle()));
  EXPECT_TRUE(host::windowHasClass(handle(), u"UnrealWindow"));
  // One extra character must fail: the class name is matched whole, not by prefix.
  EXPECT_FALSE(host::windowHasClass(handle(), u"UnrealWindowX"));

  gPreviousProc = host::replaceWindowProc(handle(), &overlayWindowProc);
  ASSERT_NE(gPreviousProc, nullptr);
  EXPECT_EQ(host::windowProc(handle()), &overlayWindowProc);
  // Through the real message queue, pumped by the window's own thread.
  ::PostMessageW(window, WM_KEYDOWN, VK_F6, 1);
  ::PostMessageW(window, WM_KEYDOWN, 'W', 1);
  pumpMessages();
  EXPECT_EQ(gOverlayProcKeys.load(), 1) << "the hotkey reached the overlay";
  EXPECT_EQ(gGameProcKeys.load(), 1) << "every other key went on to the game";

  // Putting the old procedure back returns the one it replaced. With the overlay gone, the same F6
  // now reaches the game, bringing its count from 1 to 2.
  EXPECT_EQ(host::replaceWindowProc(handle(), gPreviousProc), &overlayWindowProc);
  ::PostMessageW(window, WM_KEYDOWN, VK_F6, 1);
  pumpMessages();
  EXPECT_EQ(gGameProcKeys.load(), 2) << "restored, the game has its window to itself";
  host::releaseCursorClip();

  ::DestroyWindow(window);
  // Once the window is gone, the host's queries report no window and a null procedure. window is
  // cleared so TearDown does not destroy it a second time.
  EXPECT_FALSE(host::isWindow(handle()));
  EXPECT_EQ(host::windowProc(handle()), nullptr);
  window = nullptr;
}

// Makes a device and swap chain on the window, using hardware first and WARP if that fails. It
// hooks the real Present and ResizeBuffers found through the swap chain, then checks three frames,
// a resize and the unhook.
TEST_F(RealDirect3D11, PresentAndResizeBuffersOfDxgiAreHookedAndTheBackendDrawsTheFrame) {
  host::ProbeDevice probe;
  bool created = host::createProbeDevice(handle(), host::DriverType::Hardware, probe);
  if (!created)
    created = host::createProbeDevice(handle(), host::DriverType::Warp, probe);
  ASSERT_TRUE(created) << "neither the hardware driver nor WARP made a device";

  // The entry addresses are the real functions behind the swap chain's interface, so hooking them
  // catches every caller, including the plain chain->Present calls below.
  void* present = host::presentEntry(probe.swapChain);
  void* resize = host::resizeBuffersEntry(probe.swapChain);
  ASSERT_NE(present, nullptr);
  const std::u16string presentModule = lower(host::modulePathText(present));
  EXPECT_TRUE(presentModule.ends_with(u"dxgi.dll")) << "Present is dxgi.dll's own code";
  host::SwapChainInfo info;
  ASSERT_TRUE(host::describeSwapChain(probe.swapChain, info));
  EXPECT_EQ(info.outputWindow, handle());
  EXPECT_EQ(info.width, static_cast<std::uint32_t>(kWidth));
  EXPECT_EQ(info.height, static_cast<std::uint32_t>(kHeight));

  // Both hooks are created first and then enabled together, so the trampolines in gOverlay are set
  // before any Present reaches a detour.
  ASSERT_EQ(hook::initialize(), hook::MH_OK);
  ASSERT_EQ(hook::createHook(present, reinterpret_cast<void*>(&presentDetour), reinterpret_cast<void**>(&gOverlay.present)),
            hook::MH_OK);
  ASSERT_EQ(hook::createHook(resize, reinterpret_cast<void*>(&resizeDetour),
                             reinterpret_cast<void**>(&gOverlay.resizeBuffers)),
            hook::MH_OK);
  ASSERT_EQ(hook::enableHook(hook::kAllHooks), hook::MH_OK);

  // The game's frame: cleared to a dark green, then presented through the real interface.
  auto* chain = reinterpret_cast<IDXGISwapChain*>(probe.swapChain);
  auto* context = reinterpret_cast<ID3D11DeviceContext*>(probe.context);
  host::RenderTargetView* view = host::createBackBufferView(probe.swapChain, probe.device);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(host::viewShowsBackBuffer(view, probe.swapChain));
  const float green[4] = {0.1f, 0.3f, 0.1f, 1.0f};
  // Each frame clears the game's view and presents through the interface, and the detour draws on
  // top. Messages are pumped between frames as a game loop would.
  for (int frame = 0; frame < 3; ++frame) {
    context->ClearRenderTargetView(reinterpret_cast<ID3D11RenderTargetView*>(view), green);
    EXPECT_TRUE(SUCCEEDED(chain->Present(0, 0)));
    pumpMessages();
  }
  EXPECT_EQ(gOverlay.presents.load(), 3);
  ASSERT_TRUE(gOverlay.rendererReady) << "Dear ImGui's DirectX 11 backend started on the game's device";
  // 640 x 360 x 4 = 921600 bytes means one full frame was read back.
  ASSERT_EQ(gOverlay.pixels.size(), std::size_t{kWidth} * kHeight * 4);

  // The menu's window covers (40,40)-(360,200); outside it the game's frame is untouched.
  auto pixel = [&](int x, int y) { return &gOverlay.pixels[(std::size_t{static_cast<unsigned>(y)} * kWidth + x) * 4]; };
  // Pixel (600,300) starts at byte (300 * 640 + 600) * 4 = 770400. The clear's green channel is
  // 0.3 * 255 = 76.5, and the tolerance of 2 covers the conversion to 8 bits.
  EXPECT_NEAR(pixel(600, 300)[1], 0.3 * 255, 2) << "the game's own clear colour";
  const std::uint8_t* inside = pixel(200, 150);
  // Inside the menu window, red or green must differ from the untouched corner.
  EXPECT_FALSE(inside[0] == pixel(600, 300)[0] && inside[1] == pixel(600, 300)[1]) << "the menu's window was drawn";
  // The output folder comes from the RUBBLE_TEST_FRAMES_DIR macro. The PNG is written with a row
  // stride of kWidth * 4 bytes.
  const std::filesystem::path frames = std::filesystem::path(RUBBLE_TEST_FRAMES_DIR);
  std::filesystem::create_directories(frames);
  EXPECT_NE(stbi_write_png((frames / "windows-dx11-overlay.png").string().c_str(), kWidth, kHeight, 4,
                           gOverlay.pixels.data(), kWidth * 4),
            0);

  // A size change: the game lets go of its view, resizes, and draws on the new buffers.
  host::release(view);
  ::SetWindowPos(window, nullptr, 0, 0, 800, 450, SWP_NOMOVE | SWP_NOZORDER);
  pumpMessages();
  // The view was released first because DXGI refuses ResizeBuffers while back buffer references
  // are held. Zero buffers and DXGI_FORMAT_UNKNOWN keep the existing buffer count and format.
  EXPECT_TRUE(SUCCEEDED(chain->ResizeBuffers(0, 800, 450, DXGI_FORMAT_UNKNOWN, 0)));
  EXPECT_EQ(gOverlay.resizes.load(), 1);
  ASSERT_TRUE(host::describeSwapChain(probe.swapChain, info));
  EXPECT_EQ(info.width, 800u);
  // Views from before the resize no longer match the buffers, so a new one is made on the 800 by
  // 450 back buffer.
  view = host::createBackBufferView(probe.swapChain, probe.device);
  ASSERT_NE(view, nullptr);
  context->ClearRenderTargetView(reinterpret_cast<ID3D11RenderTargetView*>(view), green);
  EXPECT_TRUE(SUCCEEDED(chain->Present(0, 0)));
  EXPECT_EQ(gOverlay.presents.load(), 4) << "no frame lost to the resize";
  // The detour read back the resized frame, so the pixel width now follows the new buffer.
  EXPECT_EQ(gOverlay.pixelsWidth, 800u);
  host::release(view);

  // Once the hooks are disabled, Present goes straight to dxgi.dll and the count stays at 4. The
  // renderer is shut down on the overlay's context before the device it was built on is released.
  ASSERT_EQ(hook::disableHook(hook::kAllHooks), hook::MH_OK);
  EXPECT_TRUE(SUCCEEDED(chain->Present(0, 0)));
  EXPECT_EQ(gOverlay.presents.load(), 4) << "unhooked, Present is dxgi.dll's alone again";
  ASSERT_EQ(hook::uninitialize(), hook::MH_OK);
  ImGui::SetCurrentContext(gOverlay.imgui);
  host::shutdownRenderer();
  host::releaseProbeDevice(probe);
}

} // namespace
