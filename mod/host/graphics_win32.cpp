// The graphics area of the host seam over DXGI and Direct3D 11, with Dear ImGui's own DirectX 11
// renderer backend. The seam's opaque types are the COM interfaces themselves.

#include "mod/host/graphics.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>

#include <imgui.h>
#include <imgui_impl_dx11.h>

namespace rubble::host {

namespace {

// The seam's opaque types are the COM interfaces themselves, so each native() only retypes the
// pointer; no reference is added or dropped.
IDXGISwapChain* native(SwapChain* p) { return reinterpret_cast<IDXGISwapChain*>(p); }
ID3D11Device* native(GraphicsDevice* p) { return reinterpret_cast<ID3D11Device*>(p); }
ID3D11DeviceContext* native(DeviceContext* p) { return reinterpret_cast<ID3D11DeviceContext*>(p); }
ID3D11RenderTargetView* native(RenderTargetView* p) { return reinterpret_cast<ID3D11RenderTargetView*>(p); }
ID3D11DepthStencilView* native(DepthStencilView* p) { return reinterpret_cast<ID3D11DepthStencilView*>(p); }

// Interface-table entries of IDXGISwapChain: IUnknown (3), IDXGIObject (4), IDXGIDeviceSubObject
// (1), then Present and, five further, ResizeBuffers.
constexpr int kPresentEntry = 8;
constexpr int kResizeBuffersEntry = 13;

// Reads the object's first pointer-sized word, the COM interface table, and returns the function
// address stored at `entry`; a null chain gives null instead of a read through null.
void* tableEntry(SwapChain* swapChain, int entry) {
  if (swapChain == nullptr)
    return nullptr;
  void* const* table = *reinterpret_cast<void* const* const*>(swapChain);
  return table[entry];
}

// Returns buffer 0 with a reference added by GetBuffer, or null on failure; every caller must
// Release it once done.
ID3D11Texture2D* backBuffer(SwapChain* swapChain) {
  ID3D11Texture2D* texture = nullptr;
  if (FAILED(native(swapChain)->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture))))
    return nullptr;
  return texture;
}

} // namespace

// `out` is emptied first, so on any failure it holds only nulls and needs no release.
bool createProbeDevice(WindowHandle window, DriverType driver, ProbeDevice& out) {
  out = ProbeDevice{};
  if (window == nullptr)
    return false;
  RECT client{};
  ::GetClientRect(reinterpret_cast<HWND>(window), &client);
  // The buffers take the window's client size: a client rect of 0,0 to 1280,720 gives a 1280 by
  // 720 buffer. One discard buffer in windowed mode is the least the call accepts.
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferDesc.Width = static_cast<UINT>(client.right - client.left);
  desc.BufferDesc.Height = static_cast<UINT>(client.bottom - client.top);
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 1;
  desc.OutputWindow = reinterpret_cast<HWND>(window);
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  // Feature levels are tried in array order, 11_0 before 10_0; the count of 2 passed below must
  // match this array's length.
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
  IDXGISwapChain* chain = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  const HRESULT hr = ::D3D11CreateDeviceAndSwapChain(
      nullptr, driver == DriverType::Hardware ? D3D_DRIVER_TYPE_HARDWARE : D3D_DRIVER_TYPE_WARP, nullptr, 0, levels, 2,
      D3D11_SDK_VERSION, &desc, &chain, &device, nullptr, &context);
  if (FAILED(hr))
    return false;
  // On success `out` owns one reference to each of the three objects; releaseProbeDevice gives
  // them back.
  out.swapChain = reinterpret_cast<SwapChain*>(chain);
  out.device = reinterpret_cast<GraphicsDevice*>(device);
  out.context = reinterpret_cast<DeviceContext*>(context);
  return true;
}

void releaseProbeDevice(ProbeDevice& probe) {
  release(probe.swapChain);
  release(probe.context);
  release(probe.device);
  // Resetting to empty makes a second call harmless, since each release overload ignores null.
  probe = ProbeDevice{};
}

void* presentEntry(SwapChain* swapChain) { return tableEntry(swapChain, kPresentEntry); }
void* resizeBuffersEntry(SwapChain* swapChain) { return tableEntry(swapChain, kResizeBuffersEntry); }

// `out` is zeroed before the query, so a failed call leaves width, height and window at zero or
// null.
bool describeSwapChain(SwapChain* swapChain, SwapChainInfo& out) {
  out = SwapChainInfo{};
  DXGI_SWAP_CHAIN_DESC desc{};
  if (swapChain == nullptr || FAILED(native(swapChain)->GetDesc(&desc)))
    return false;
  out.outputWindow = reinterpret_cast<WindowHandle>(desc.OutputWindow);
  out.width = desc.BufferDesc.Width;
  out.height = desc.BufferDesc.Height;
  return true;
}

// GetDevice adds a reference the caller owns. The result is null when the chain's device does not
// answer for ID3D11Device.
GraphicsDevice* d3d11DeviceOf(SwapChain* swapChain) {
  ID3D11Device* device = nullptr;
  if (swapChain == nullptr || FAILED(native(swapChain)->GetDevice(__uuidof(ID3D11Device), reinterpret_cast<void**>(&device))))
    return nullptr;
  return reinterpret_cast<GraphicsDevice*>(device);
}

// GetImmediateContext adds a reference the caller must release with release(DeviceContext*).
DeviceContext* immediateContextOf(GraphicsDevice* device) {
  if (device == nullptr)
    return nullptr;
  ID3D11DeviceContext* context = nullptr;
  native(device)->GetImmediateContext(&context);
  return reinterpret_cast<DeviceContext*>(context);
}

RenderTargetView* createBackBufferView(SwapChain* swapChain, GraphicsDevice* device) {
  if (swapChain == nullptr || device == nullptr)
    return nullptr;
  ID3D11Texture2D* buffer = backBuffer(swapChain);
  if (buffer == nullptr)
    return nullptr;
  ID3D11RenderTargetView* view = nullptr;
  // A buffer of another device is refused by the device itself.
  if (FAILED(native(device)->CreateRenderTargetView(buffer, nullptr, &view)))
    view = nullptr;
  // The view keeps its own reference to the texture, so the local reference can be dropped while
  // the view lives on.
  buffer->Release();
  return reinterpret_cast<RenderTargetView*>(view);
}

// Compares resource identity, telling whether a view made earlier still targets the chain's
// current buffer 0. Both references taken here are released on every path after the two null
// checks.
bool viewShowsBackBuffer(RenderTargetView* view, SwapChain* swapChain) {
  if (view == nullptr || swapChain == nullptr)
    return false;
  ID3D11Texture2D* buffer = backBuffer(swapChain);
  if (buffer == nullptr)
    return false;
  ID3D11Resource* shown = nullptr;
  native(view)->GetResource(&shown);
  const bool same = shown == static_cast<ID3D11Resource*>(buffer);
  if (shown != nullptr)
    shown->Release();
  buffer->Release();
  return same;
}

SavedRenderTargets saveRenderTargets(DeviceContext* context) {
  SavedRenderTargets saved;
  if (context == nullptr)
    return saved;
  ID3D11RenderTargetView* view = nullptr;
  ID3D11DepthStencilView* depth = nullptr;
  // Only slot 0 is saved. OMGetRenderTargets adds a reference to each returned view, which `saved`
  // holds until restoreRenderTargets.
  native(context)->OMGetRenderTargets(1, &view, &depth);
  saved.view = reinterpret_cast<RenderTargetView*>(view);
  saved.depth = reinterpret_cast<DepthStencilView*>(depth);
  return saved;
}

// Binds `view` alone with no depth view; a null view unbinds slot 0.
void bindRenderTarget(DeviceContext* context, RenderTargetView* view) {
  if (context == nullptr)
    return;
  ID3D11RenderTargetView* views[1] = {native(view)};
  native(context)->OMSetRenderTargets(1, views, nullptr);
}

// Rebinds the saved pair, then drops the references saveRenderTargets took, even when the context
// is null. Clearing `saved` keeps them from being released twice.
void restoreRenderTargets(DeviceContext* context, SavedRenderTargets& saved) {
  if (context != nullptr) {
    ID3D11RenderTargetView* views[1] = {native(saved.view)};
    native(context)->OMSetRenderTargets(1, views, native(saved.depth));
  }
  if (saved.view != nullptr)
    native(saved.view)->Release();
  if (saved.depth != nullptr)
    native(saved.depth)->Release();
  saved = SavedRenderTargets{};
}

void release(SwapChain* swapChain) {
  if (swapChain != nullptr)
    native(swapChain)->Release();
}
void release(GraphicsDevice* device) {
  if (device != nullptr)
    native(device)->Release();
}
void release(DeviceContext* context) {
  if (context != nullptr)
    native(context)->Release();
}
void release(RenderTargetView* view) {
  if (view != nullptr)
    native(view)->Release();
}

// ---- The renderer: Dear ImGui's DirectX 11 backend ------------------------------------------

bool initRenderer(GraphicsDevice* device, DeviceContext* context) {
  // Needs a current Dear ImGui context.
  if (device == nullptr || context == nullptr || ImGui::GetCurrentContext() == nullptr)
    return false;
  // A renderer backend already registered in the current context leaves backend user data set.
  // Init is therefore refused, so it runs at most once per context.
  if (ImGui::GetIO().BackendRendererUserData != nullptr)
    return false;
  return ImGui_ImplDX11_Init(native(device), native(context));
}

// The backend compiles its shaders here, on the first frame (D3DCompile): a system without the
// compiler leaves the renderer without a font texture, and nothing is drawn.
void newRendererFrame() {
  // Both frame calls do nothing until initRenderer has succeeded on the current context.
  if (ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().BackendRendererUserData != nullptr)
    ImGui_ImplDX11_NewFrame();
}

void renderDrawData(ImDrawData* drawData) {
  if (drawData != nullptr && ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().BackendRendererUserData != nullptr)
    ImGui_ImplDX11_RenderDrawData(drawData);
}

// Shuts down only a backend that was initialised. Shutdown clears the backend user data, so
// initRenderer can succeed again afterwards.
void shutdownRenderer() {
  if (ImGui::GetCurrentContext() == nullptr || ImGui::GetIO().BackendRendererUserData == nullptr)
    return;
  ImGui_ImplDX11_Shutdown();
}

} // namespace rubble::host
