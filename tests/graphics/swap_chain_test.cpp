// Swap chains, devices and render targets of the stand-in, seen through the host seam the way the
// overlay uses them.

#include "mod/host/graphics.h"
#include "mod/host/window.h"
#include "sim/graphics/device.h"
#include "sim/graphics/swap_chain.h"
#include "sim/window/window.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace sg = sim::graphics;
namespace sw = sim::window;
namespace host = rubble::host;

namespace {

// A plain window of the given client size on the test thread, gone with the fixture.
class GraphicsFixture : public ::testing::Test {
protected:
  void SetUp() override {
    baseline = sg::live_objects();
    ASSERT_TRUE(host::registerPlainWindowClass(kClass));
  }
  // Windows go first, then the class; both drivers are switched back on because the probe test
  // turns them off.
  void TearDown() override {
    for (host::WindowHandle w : windows)
      host::destroyWindow(w);
    host::unregisterWindowClass(kClass);
    sg::set_driver_available(sg::DriverType::Hardware, true);
    sg::set_driver_available(sg::DriverType::Warp, true);
    EXPECT_EQ(sg::live_objects(), baseline) << "every graphics object made by the test was released";
  }
  // Each window is recorded, so TearDown destroys it.
  host::WindowHandle makeWindow(int width, int height) {
    host::WindowHandle w = host::createPlainWindow(kClass, width, height);
    windows.push_back(w);
    return w;
  }
  // A game-like swap chain of two buffers on a new window.
  sg::SwapChain* makeSwapChain(int width, int height, sg::Device** device, sg::DeviceContext** context) {
    // Only the window gets the size; the chain's own width and height are left as the description
    // sets them, and describeSwapChain reports the window's size.
    sg::SwapChainDesc desc;
    desc.bufferDesc.format = sg::FORMAT_R8G8B8A8_UNORM;
    desc.bufferCount = 2;
    desc.outputWindow = makeWindow(width, height);
    sg::SwapChain* chain = nullptr;
    // EXPECT, not ASSERT, so a failed creation still returns the chain pointer, which starts out
    // null.
    EXPECT_EQ(sg::create_device_and_swap_chain(sg::DriverType::Hardware, 0, nullptr, 0, sg::SDK_VERSION, &desc, &chain,
                                               device, nullptr, context),
              sg::S_OK);
    return chain;
  }

  static constexpr char16_t kClass[] = u"GraphicsTestWindow";
  sg::LiveObjects baseline;
  std::vector<host::WindowHandle> windows;
};

// dladdr maps a code address to the shared object holding it; an empty name on failure makes the
// find in the test return npos and the check fail.
std::string moduleOf(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

} // namespace

TEST_F(GraphicsFixture, ProbeFallsBackToWarpAndFindsTheSharedPresentAndResizeCode) {
  struct Case {
    bool hardware, warp;
    bool expectHardware, expectWarp;
  };
  // Both drivers on: hardware works; hardware off: hardware fails and Warp works; both off:
  // neither works and the case ends at the null check.
  for (const Case& c : {Case{true, true, true, true}, Case{false, true, false, true}, Case{false, false, false, false}}) {
    SCOPED_TRACE(testing::Message() << "hardware " << c.hardware << ", warp " << c.warp);
    sg::set_driver_available(sg::DriverType::Hardware, c.hardware);
    sg::set_driver_available(sg::DriverType::Warp, c.warp);
    host::WindowHandle probeWindow = makeWindow(64, 64);
    host::ProbeDevice probe;
    EXPECT_EQ(host::createProbeDevice(probeWindow, host::DriverType::Hardware, probe), c.expectHardware);
    if (!c.expectHardware) {
      // A failed probe leaves no swap chain, so a retry with Warp starts clean.
      EXPECT_EQ(probe.swapChain, nullptr);
      EXPECT_EQ(host::createProbeDevice(probeWindow, host::DriverType::Warp, probe), c.expectWarp);
    }
    // With no probe device there is nothing to inspect.
    if (probe.swapChain == nullptr)
      continue;
    host::SwapChainInfo info;
    ASSERT_TRUE(host::describeSwapChain(probe.swapChain, info));
    EXPECT_EQ(info.outputWindow, probeWindow);
    EXPECT_EQ(info.width, 64u) << "width 0 takes the window's size";

    // Both addresses come from the probe chain's table; they must differ and lie in the graphics
    // library.
    void* present = host::presentEntry(probe.swapChain);
    void* resize = host::resizeBuffersEntry(probe.swapChain);
    ASSERT_NE(present, nullptr);
    EXPECT_NE(present, resize);
    EXPECT_NE(moduleOf(present).find("libsim_graphics"), std::string::npos) << "the code lives in the graphics library";

    // The game's swap chain, made later on another window, runs the very same code.
    sg::set_driver_available(sg::DriverType::Hardware, true);
    sg::Device* device = nullptr;
    sg::SwapChain* game = makeSwapChain(320, 200, &device, nullptr);
    // A chain made later on another window yields the same entry addresses as the probe, which is
    // the point of probing for them.
    EXPECT_EQ(host::presentEntry(reinterpret_cast<host::SwapChain*>(game)), present);
    EXPECT_EQ(host::resizeBuffersEntry(reinterpret_cast<host::SwapChain*>(game)), resize);
    EXPECT_EQ(reinterpret_cast<void*>(game->table->present), present);
    game->Release();
    device->Release();
    // Release also clears probe.swapChain.
    host::releaseProbeDevice(probe);
    EXPECT_EQ(probe.swapChain, nullptr);
  }
}

TEST_F(GraphicsFixture, DeviceCreationRefusesWhatDirect3DRefuses) {
  sg::SwapChainDesc good;
  good.bufferDesc.format = sg::FORMAT_R8G8B8A8_UNORM;
  good.bufferCount = 1;
  good.outputWindow = makeWindow(16, 16);
  // A feature-level list holding one level the device does not offer.
  const sg::FeatureLevel onlyTwelve[] = {static_cast<sg::FeatureLevel>(0xc000)};
  struct Case {
    const char* what;
    sg::DriverType driver;
    std::uint32_t sdk;
    const sg::FeatureLevel* levels;
    std::uint32_t levelCount;
    std::function<void(sg::SwapChainDesc&)> change;
    sg::HRESULT expected;
  };
  const Case cases[] = {
      {"fine", sg::DriverType::Warp, sg::SDK_VERSION, nullptr, 0, [](sg::SwapChainDesc&) {}, sg::S_OK},
      {"wrong sdk", sg::DriverType::Hardware, 6, nullptr, 0, [](sg::SwapChainDesc&) {}, sg::E_INVALIDARG},
      {"reference driver", sg::DriverType::Reference, sg::SDK_VERSION, nullptr, 0, [](sg::SwapChainDesc&) {},
       sg::DXGI_ERROR_UNSUPPORTED},
      {"no level it has", sg::DriverType::Hardware, sg::SDK_VERSION, onlyTwelve, 1, [](sg::SwapChainDesc&) {},
       sg::E_INVALIDARG},
      {"no window", sg::DriverType::Hardware, sg::SDK_VERSION, nullptr, 0,
       [](sg::SwapChainDesc& d) { d.outputWindow = nullptr; }, sg::DXGI_ERROR_INVALID_CALL},
      {"no buffers", sg::DriverType::Hardware, sg::SDK_VERSION, nullptr, 0,
       [](sg::SwapChainDesc& d) { d.bufferCount = 0; }, sg::DXGI_ERROR_INVALID_CALL},
      {"other format", sg::DriverType::Hardware, sg::SDK_VERSION, nullptr, 0,
       [](sg::SwapChainDesc& d) { d.bufferDesc.format = 87; }, sg::E_INVALIDARG},
      {"multisampled", sg::DriverType::Hardware, sg::SDK_VERSION, nullptr, 0,
       [](sg::SwapChainDesc& d) { d.sampleDesc.count = 4; }, sg::E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy of good, so changes do not accumulate.
    sg::SwapChainDesc desc = good;
    c.change(desc);
    // Non-null values before the call show that a failure writes nullptr into both outputs rather
    // than leaving them untouched.
    sg::SwapChain* chain = reinterpret_cast<sg::SwapChain*>(1);
    sg::Device* device = reinterpret_cast<sg::Device*>(1);
    sg::FeatureLevel level{};
    EXPECT_EQ(sg::create_device_and_swap_chain(c.driver, 0, c.levels, c.levelCount, c.sdk, &desc, &chain, &device,
                                               &level, nullptr),
              c.expected);
    if (c.expected == sg::S_OK) {
      // With no level list given, success reports FEATURE_LEVEL_11_0.
      EXPECT_EQ(level, sg::FEATURE_LEVEL_11_0);
      chain->Release();
      device->Release();
    } else {
      EXPECT_EQ(chain, nullptr);
      EXPECT_EQ(device, nullptr);
    }
  }
}

TEST_F(GraphicsFixture, DeviceIsAskedByInterfaceAndADirectX12GameHasNoDirect3D11Device) {
  sg::Device* device = nullptr;
  sg::SwapChain* d3d11 = makeSwapChain(32, 32, &device, nullptr);
  // The device is obtained from the chain and comes back with a reference, which is dropped just
  // below.
  host::GraphicsDevice* found = host::d3d11DeviceOf(reinterpret_cast<host::SwapChain*>(d3d11));
  EXPECT_EQ(reinterpret_cast<sg::Device*>(found), device);
  host::release(found);

  sg::SwapChain* d3d12 = nullptr;
  // Width and height 0 take the 48 by 24 window's size, which describeSwapChain confirms below.
  ASSERT_EQ(sg::create_d3d12_swap_chain(makeWindow(48, 24), 0, 0, &d3d12), sg::S_OK);
  // The chain answers with no Direct3D 11 device, yet still answers for a command queue, whose
  // returned reference is released at once.
  EXPECT_EQ(host::d3d11DeviceOf(reinterpret_cast<host::SwapChain*>(d3d12)), nullptr);
  void* queue = nullptr;
  EXPECT_EQ(d3d12->getDevice(sg::IID_ID3D12CommandQueue, &queue), sg::S_OK);
  static_cast<sg::Object*>(queue)->Release();
  EXPECT_EQ(host::createBackBufferView(reinterpret_cast<host::SwapChain*>(d3d12), found), nullptr)
      << "its buffers are no Direct3D 11 textures";
  // Both kinds of chain share one table, so present and resize entries found on one serve the
  // other.
  EXPECT_EQ(d3d12->table, d3d11->table) << "one interface table for every swap chain";
  host::SwapChainInfo info;
  ASSERT_TRUE(host::describeSwapChain(reinterpret_cast<host::SwapChain*>(d3d12), info));
  EXPECT_EQ(info.width, 48u);
  EXPECT_EQ(info.height, 24u);
  EXPECT_EQ(d3d12->present(0, 0), sg::S_OK);
  d3d12->Release();
  d3d11->Release();
  device->Release();
}

TEST_F(GraphicsFixture, ResizeNeedsTheBufferViewsReleasedAndFollowsTheWindow) {
  sg::Device* device = nullptr;
  sg::SwapChain* chain = makeSwapChain(320, 200, &device, nullptr);
  auto* hostChain = reinterpret_cast<host::SwapChain*>(chain);
  host::RenderTargetView* view = host::createBackBufferView(hostChain, reinterpret_cast<host::GraphicsDevice*>(device));
  ASSERT_NE(view, nullptr);
  // Resizing is refused while any view still holds the back buffer.
  EXPECT_EQ(chain->resizeBuffers(0, 0, 0, sg::FORMAT_UNKNOWN, 0), sg::DXGI_ERROR_INVALID_CALL)
      << "a view still holds the back buffer";
  host::release(view);

  // Zero width and height make the resize take the window's new client size, 640 by 480.
  sw::resize_window(windows.back(), 640, 480);
  ASSERT_EQ(chain->resizeBuffers(0, 0, 0, sg::FORMAT_UNKNOWN, 0), sg::S_OK);
  host::SwapChainInfo info;
  host::describeSwapChain(hostChain, info);
  EXPECT_EQ(info.width, 640u);
  EXPECT_EQ(info.height, 480u);
  // Explicit values override the window: 3 buffers at 100 by 50.
  ASSERT_EQ(chain->resizeBuffers(3, 100, 50, sg::FORMAT_R8G8B8A8_UNORM, 0), sg::S_OK);
  sg::SwapChainDesc desc;
  chain->getDesc(&desc);
  EXPECT_EQ(desc.bufferCount, 3u);
  EXPECT_EQ(sg::back_buffer_of(chain)->width(), 100);
  // An unsupported format is refused at resize just as at creation.
  EXPECT_EQ(chain->resizeBuffers(0, 0, 0, 87, 0), sg::DXGI_ERROR_INVALID_CALL);
  chain->Release();
  device->Release();
}

TEST_F(GraphicsFixture, ViewsAreMadeOnlyByTheBuffersOwnDeviceAndTellWhichBufferTheyShow) {
  sg::Device* device = nullptr;
  sg::Device* otherDevice = nullptr;
  sg::SwapChain* chain = makeSwapChain(320, 200, &device, nullptr);
  sg::SwapChain* otherChain = makeSwapChain(320, 200, &otherDevice, nullptr);
  auto* hostChain = reinterpret_cast<host::SwapChain*>(chain);
  // A view can be made only by the device that owns the buffer.
  EXPECT_EQ(host::createBackBufferView(hostChain, reinterpret_cast<host::GraphicsDevice*>(otherDevice)), nullptr)
      << "Direct3D 11 refuses a view of another device's buffer";
  host::RenderTargetView* view = host::createBackBufferView(hostChain, reinterpret_cast<host::GraphicsDevice*>(device));
  ASSERT_NE(view, nullptr);
  // The check is tied to a particular chain, so the same view does not show the other chain's
  // buffer.
  EXPECT_TRUE(host::viewShowsBackBuffer(view, hostChain));
  EXPECT_FALSE(host::viewShowsBackBuffer(view, reinterpret_cast<host::SwapChain*>(otherChain)));
  host::release(view);
  chain->Release();
  otherChain->Release();
  device->Release();
  otherDevice->Release();
}

TEST_F(GraphicsFixture, SavedRenderTargetsComeBackWithTheirReferences) {
  sg::Device* device = nullptr;
  sg::DeviceContext* context = nullptr;
  sg::SwapChain* chain = makeSwapChain(64, 64, &device, &context);
  auto* hostDevice = reinterpret_cast<host::GraphicsDevice*>(device);
  auto* hostContext = reinterpret_cast<host::DeviceContext*>(context);

  // The game's own targets: a view and a depth buffer.
  auto* gameView = reinterpret_cast<sg::RenderTargetView*>(
      host::createBackBufferView(reinterpret_cast<host::SwapChain*>(chain), hostDevice));
  sg::DepthStencilView* gameDepth = nullptr;
  device->createDepthStencilView(64, 64, &gameDepth);
  context->setRenderTargets(1, &gameView, gameDepth);
  // Counted after binding, so the reference held by the bound context is included.
  const std::uint32_t viewRefs = gameView->refCount();

  host::RenderTargetView* overlayView = host::createBackBufferView(reinterpret_cast<host::SwapChain*>(chain), hostDevice);
  // Saving adds a reference, which keeps the game's view alive while the overlay's view is bound.
  host::SavedRenderTargets saved = host::saveRenderTargets(hostContext);
  EXPECT_EQ(reinterpret_cast<sg::RenderTargetView*>(saved.view), gameView);
  EXPECT_EQ(gameView->refCount(), viewRefs + 1);
  host::bindRenderTarget(hostContext, overlayView);
  sg::RenderTargetView* bound = nullptr;
  sg::DepthStencilView* boundDepth = nullptr;
  // getRenderTargets hands back references, which the test drops after each call.
  context->getRenderTargets(1, &bound, &boundDepth);
  EXPECT_EQ(reinterpret_cast<host::RenderTargetView*>(bound), overlayView);
  EXPECT_EQ(boundDepth, nullptr) << "the overlay draws without a depth buffer";
  bound->Release();

  host::restoreRenderTargets(hostContext, saved);
  // Restoring clears saved.view and drops its reference, so the count returns to viewRefs.
  EXPECT_EQ(saved.view, nullptr);
  context->getRenderTargets(1, &bound, &boundDepth);
  EXPECT_EQ(bound, gameView);
  EXPECT_EQ(boundDepth, gameDepth);
  bound->Release();
  boundDepth->Release();
  EXPECT_EQ(gameView->refCount(), viewRefs);

  // Unbinding drops the context's references before the views are released.
  context->setRenderTargets(0, nullptr, nullptr);
  host::release(overlayView);
  gameView->Release();
  gameDepth->Release();
  // Releases the context reference that makeSwapChain returned.
  host::release(hostContext);
  chain->Release();
  device->Release();
}

TEST_F(GraphicsFixture, PresentShowsTheBackBufferUnlessOnlyTesting) {
  sg::Device* device = nullptr;
  sg::SwapChain* chain = makeSwapChain(8, 4, &device, nullptr);
  sg::Image frame;
  // Nothing has been presented yet, so there is no frame to copy.
  EXPECT_FALSE(sg::copy_presented_frame(chain, frame));
  // A single pixel at (3, 2) of the 8 by 4 back buffer marks what a present must carry.
  sg::back_buffer_of(chain)->image().at(3, 2) = sg::rgba(10, 20, 30);
  // A test present succeeds but neither counts nor shows a frame.
  EXPECT_EQ(chain->present(0, sg::PRESENT_TEST), sg::S_OK);
  EXPECT_EQ(sg::present_count(chain), 0u);
  EXPECT_EQ(chain->present(1, 0), sg::S_OK);
  EXPECT_EQ(sg::present_count(chain), 1u);
  ASSERT_TRUE(sg::copy_presented_frame(chain, frame));
  EXPECT_EQ(frame.at(3, 2), sg::rgba(10, 20, 30));
  // The refused present leaves the count at 1, as checked after the window is gone.
  EXPECT_EQ(chain->present(5, 0), sg::DXGI_ERROR_INVALID_CALL) << "sync interval above 4";

  host::destroyWindow(windows.back());
  // Once its window is gone the chain refuses to present, and the count stays at 1.
  EXPECT_EQ(chain->present(1, 0), sg::DXGI_ERROR_INVALID_CALL) << "its window is gone";
  EXPECT_EQ(sg::present_count(chain), 1u);
  chain->Release();
  device->Release();
}
