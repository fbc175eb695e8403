#pragma once
// The graphics area of the host seam: the probe device that finds the swap chain's Present and
// ResizeBuffers code, the game's swap chain (description, device, back buffer), render-target
// views and the context's bound targets, and the Dear ImGui renderer backend. Objects are
// reference counted; every function that hands one out adds a reference the caller releases.

#include "mod/host/window.h"

#include <cstdint>

struct ImDrawData;

namespace rubble::host {

struct SwapChain;
struct GraphicsDevice;
struct DeviceContext;
struct RenderTargetView;
struct DepthStencilView;

// Result codes of the graphics API (negative = failure); detours pass them through untouched.
using GraphicsResult = std::int32_t;
using PresentFn = GraphicsResult (*)(SwapChain* swapChain, std::uint32_t syncInterval, std::uint32_t flags);
using ResizeBuffersFn = GraphicsResult (*)(SwapChain* swapChain, std::uint32_t bufferCount, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t format, std::uint32_t flags);

// Present flag: the caller only tests whether it could present; nothing is shown.
constexpr std::uint32_t presentTestFlag = 0x1;

enum class DriverType { Hardware, Warp };

struct ProbeDevice {
  SwapChain* swapChain = nullptr;
  GraphicsDevice* device = nullptr;
  DeviceContext* context = nullptr;
};

// Creates a device (feature level 11_0, else 10_0) with a one-buffer RGBA8 windowed swap chain of
// the window's size on `window`. False, with `out` empty, when the driver cannot make one.
bool createProbeDevice(WindowHandle window, DriverType driver, ProbeDevice& out);
// Releases whatever `probe` holds and empties it.
void releaseProbeDevice(ProbeDevice& probe);

// The code behind entry 8 (Present) and entry 13 (ResizeBuffers) of the swap chain's interface
// table; the same for every swap chain of the process.
void* presentEntry(SwapChain* swapChain);
void* resizeBuffersEntry(SwapChain* swapChain);

struct SwapChainInfo {
  WindowHandle outputWindow = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The output window and back-buffer size. False when the swap chain cannot describe itself.
bool describeSwapChain(SwapChain* swapChain, SwapChainInfo& out);

// The Direct3D 11 device behind the swap chain; null when there is none (a DirectX 12 game).
GraphicsDevice* d3d11DeviceOf(SwapChain* swapChain);
// The device's immediate context.
DeviceContext* immediateContextOf(GraphicsDevice* device);
// A render-target view of back buffer 0 (the buffer itself is not kept); null on failure, also
// when the buffer belongs to another device than `device`.
RenderTargetView* createBackBufferView(SwapChain* swapChain, GraphicsDevice* device);
// True when `view` shows the swap chain's back buffer 0 as it is now. False once the swap chain
// has other buffers: another swap chain now lives at the address the view was made for.
bool viewShowsBackBuffer(RenderTargetView* view, SwapChain* swapChain);

// The render target and depth-stencil view bound to the context, each with a reference.
struct SavedRenderTargets {
  RenderTargetView* view = nullptr;
  DepthStencilView* depth = nullptr;
};
SavedRenderTargets saveRenderTargets(DeviceContext* context);
// Binds `view` alone, without a depth-stencil view.
void bindRenderTarget(DeviceContext* context, RenderTargetView* view);
// Binds the saved targets again and releases the references the save took; `saved` is emptied.
void restoreRenderTargets(DeviceContext* context, SavedRenderTargets& saved);

void release(SwapChain* swapChain);
void release(GraphicsDevice* device);
void release(DeviceContext* context);
void release(RenderTargetView* view);

// The Dear ImGui renderer backend. Each call works on the calling module's current Dear ImGui
// context, which keeps the backend's state; call them on the render thread.
// Sets the backend up for the current context. False when it already has a renderer, an
// argument is null, or the renderer cannot read this module's draw data.
bool initRenderer(GraphicsDevice* device, DeviceContext* context);
// Before ImGui::NewFrame: makes the font atlas texture when there is none yet.
void newRendererFrame();
// Draws the draw data into the render target bound to the context.
void renderDrawData(ImDrawData* drawData);
// Releases the backend's textures, device and context and leaves the context without a renderer.
void shutdownRenderer();

} // namespace rubble::host
