// The graphics area of the host seam over the stand-in Direct3D 11 / DXGI. The renderer backend
// runs here, in the mod's own module, because it uses the mod's own copy of Dear ImGui; only the
// drawing of the draw data is done by the stand-in.

#include "mod/host/graphics.h"

#include "sim/graphics/device.h"
#include "sim/graphics/swap_chain.h"

#include <imgui.h>

namespace rubble::host {

namespace sg = ::sim::graphics;

namespace {

sg::SwapChain* native(SwapChain* p) { return reinterpret_cast<sg::SwapChain*>(p); }
sg::Device* native(GraphicsDevice* p) { return reinterpret_cast<sg::Device*>(p); }
sg::DeviceContext* native(DeviceContext* p) { return reinterpret_cast<sg::DeviceContext*>(p); }
sg::RenderTargetView* native(RenderTargetView* p) { return reinterpret_cast<sg::RenderTargetView*>(p); }
sg::DepthStencilView* native(DepthStencilView* p) { return reinterpret_cast<sg::DepthStencilView*>(p); }

// Entry numbers count from 0 into the table; a null swap chain yields null instead of reading
// through it.
void* tableEntry(SwapChain* swapChain, int entry) {
  if (swapChain == nullptr)
    return nullptr;
  // The first word of the object points at its interface table: an array of code addresses.
  void* const* table = *reinterpret_cast<void* const* const*>(swapChain);
  return table[entry];
}

// The backend's state lives with each Dear ImGui context, as the DirectX 11 backend keeps it.
struct RendererData {
  // Device and context each hold a reference taken in initRenderer and dropped in
  // shutdownRenderer.
  sg::Device* device = nullptr;
  sg::DeviceContext* context = nullptr;
  // Null until newRendererFrame succeeds in making the atlas texture.
  sg::Texture2D* fontTexture = nullptr;
};

// Null both without a current Dear ImGui context and when no renderer was set up on it, so every
// backend call then does nothing.
RendererData* rendererData() {
  if (ImGui::GetCurrentContext() == nullptr)
    return nullptr;
  return static_cast<RendererData*>(ImGui::GetIO().BackendRendererUserData);
}

void createFontTexture(RendererData& data) {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  sg::Texture2D* texture = nullptr;
  // On failure fontTexture stays null, so the next newRendererFrame tries again.
  if (pixels == nullptr ||
      !sg::succeeded(data.device->createTexture2D(width, height, reinterpret_cast<const std::uint32_t*>(pixels), &texture)))
    return;
  data.fontTexture = texture;
  // The texture pointer becomes the atlas's ID, so draw commands that use the font refer to this
  // texture.
  io.Fonts->SetTexID(static_cast<ImTextureID>(texture));
}

} // namespace

bool createProbeDevice(WindowHandle window, DriverType driver, ProbeDevice& out) {
  // Emptied first so every failure leaves `out` empty, as the seam promises.
  out = ProbeDevice{};
  sg::SwapChainDesc desc;
  desc.bufferDesc.format = sg::FORMAT_R8G8B8A8_UNORM;
  desc.sampleDesc.count = 1;
  desc.bufferUsage = sg::USAGE_RENDER_TARGET_OUTPUT;
  desc.bufferCount = 1;
  desc.outputWindow = window;
  desc.windowed = 1;
  // Tried in order: 11_0 first, then 10_0; the count 2 passed below must match this array.
  const sg::FeatureLevel levels[] = {sg::FEATURE_LEVEL_11_0, sg::FEATURE_LEVEL_10_0};
  sg::SwapChain* chain = nullptr;
  sg::Device* device = nullptr;
  sg::DeviceContext* context = nullptr;
  const sg::HRESULT hr = sg::create_device_and_swap_chain(
      driver == DriverType::Hardware ? sg::DriverType::Hardware : sg::DriverType::Warp, 0, levels, 2, sg::SDK_VERSION,
      &desc, &chain, &device, nullptr, &context);
  if (!sg::succeeded(hr))
    return false;
  out.swapChain = reinterpret_cast<SwapChain*>(chain);
  out.device = reinterpret_cast<GraphicsDevice*>(device);
  out.context = reinterpret_cast<DeviceContext*>(context);
  return true;
}

void releaseProbeDevice(ProbeDevice& probe) {
  // release skips nulls, so a probe that is only partly filled, or already released, is handled
  // too.
  release(probe.swapChain);
  release(probe.context);
  release(probe.device);
  probe = ProbeDevice{};
}

void* presentEntry(SwapChain* swapChain) { return tableEntry(swapChain, sg::kPresentEntry); }
void* resizeBuffersEntry(SwapChain* swapChain) { return tableEntry(swapChain, sg::kResizeBuffersEntry); }

bool describeSwapChain(SwapChain* swapChain, SwapChainInfo& out) {
  // Reset first so a failure leaves the window null and the size 0 × 0.
  out = SwapChainInfo{};
  sg::SwapChainDesc desc;
  if (swapChain == nullptr || !sg::succeeded(native(swapChain)->getDesc(&desc)))
    return false;
  out.outputWindow = desc.outputWindow;
  out.width = desc.bufferDesc.width;
  out.height = desc.bufferDesc.height;
  return true;
}

GraphicsDevice* d3d11DeviceOf(SwapChain* swapChain) {
  void* device = nullptr;
  // Asks the swap chain for a Direct3D 11 device; a failed query yields null rather than a device
  // of another kind.
  if (swapChain == nullptr || !sg::succeeded(native(swapChain)->getDevice(sg::IID_ID3D11Device, &device)))
    return nullptr;
  return static_cast<GraphicsDevice*>(device);
}

DeviceContext* immediateContextOf(GraphicsDevice* device) {
  if (device == nullptr)
    return nullptr;
  sg::DeviceContext* context = nullptr;
  native(device)->getImmediateContext(&context);
  return reinterpret_cast<DeviceContext*>(context);
}

RenderTargetView* createBackBufferView(SwapChain* swapChain, GraphicsDevice* device) {
  if (swapChain == nullptr || device == nullptr)
    return nullptr;
  void* buffer = nullptr;
  // Buffer 0 is fetched only to make the view; its reference is dropped below whether or not the
  // view was made.
  if (!sg::succeeded(native(swapChain)->getBuffer(0, sg::IID_ID3D11Texture2D, &buffer)))
    return nullptr;
  auto* texture = static_cast<sg::Texture2D*>(buffer);
  sg::RenderTargetView* view = nullptr;
  // If creation fails the view stays null, and null is what the caller gets.
  native(device)->createRenderTargetView(texture, &view);
  texture->Release();
  return reinterpret_cast<RenderTargetView*>(view);
}

bool viewShowsBackBuffer(RenderTargetView* view, SwapChain* swapChain) {
  if (view == nullptr || swapChain == nullptr)
    return false;
  void* buffer = nullptr;
  if (!sg::succeeded(native(swapChain)->getBuffer(0, sg::IID_ID3D11Texture2D, &buffer)))
    return false;
  auto* texture = static_cast<sg::Texture2D*>(buffer);
  // Compares addresses: a view made for an earlier buffer 0 no longer matches once the swap chain
  // holds other buffers.
  const bool same = &native(view)->texture() == texture;
  texture->Release();
  return same;
}

SavedRenderTargets saveRenderTargets(DeviceContext* context) {
  SavedRenderTargets saved;
  if (context == nullptr)
    return saved;
  sg::RenderTargetView* view = nullptr;
  sg::DepthStencilView* depth = nullptr;
  // Both views come back with a reference, held in `saved` until restoreRenderTargets drops it.
  native(context)->getRenderTargets(1, &view, &depth);
  saved.view = reinterpret_cast<RenderTargetView*>(view);
  saved.depth = reinterpret_cast<DepthStencilView*>(depth);
  return saved;
}

void bindRenderTarget(DeviceContext* context, RenderTargetView* view) {
  if (context == nullptr)
    return;
  sg::RenderTargetView* views[1] = {native(view)};
  native(context)->setRenderTargets(1, views, nullptr);
}

void restoreRenderTargets(DeviceContext* context, SavedRenderTargets& saved) {
  if (context != nullptr) {
    sg::RenderTargetView* views[1] = {native(saved.view)};
    // Rebinds even when the save held nulls, so an empty binding is restored as empty.
    native(context)->setRenderTargets(1, views, native(saved.depth));
  }
  // The references are dropped even with a null context, so every save is balanced by its restore.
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

// Every check comes before any allocation or change to io, so a false leaves the context as it
// was.
bool initRenderer(GraphicsDevice* device, DeviceContext* context) {
  if (device == nullptr || context == nullptr || ImGui::GetCurrentContext() == nullptr)
    return false;
  ImGuiIO& io = ImGui::GetIO();
  // A renderer already set up on this context is not replaced.
  if (io.BackendRendererUserData != nullptr)
    return false;
  if (!sg::imgui_draw_layout_matches(IMGUI_VERSION_NUM, sizeof(ImDrawVert), sizeof(ImDrawIdx), sizeof(ImDrawCmd),
                                     sizeof(ImDrawData)))
    return false;
  // The pipeline that draws the draw data: the step that fails on a system without the compiler.
  if (!sg::succeeded(native(device)->compileShader("imgui vertex and pixel shader")))
    return false;
  // Made with Dear ImGui's allocator, matched by IM_DELETE in shutdownRenderer.
  auto* data = IM_NEW(RendererData)();
  data->device = native(device);
  data->context = native(context);
  // The backend's own references keep device and context alive after the caller releases its
  // handles.
  data->device->AddRef();
  data->context->AddRef();
  io.BackendRendererUserData = data;
  io.BackendRendererName = "rubble_software_dx11";
  // Draw commands may start at any vertex, so meshes over 64K vertices need no splitting.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  return true;
}

void newRendererFrame() {
  RendererData* data = rendererData();
  if (data != nullptr && data->fontTexture == nullptr)
    createFontTexture(*data);
}

void renderDrawData(ImDrawData* drawData) {
  RendererData* data = rendererData();
  // Draws into whatever target is bound now; callers bind the back-buffer view first.
  if (data != nullptr)
    data->context->drawImGui(drawData);
}

void shutdownRenderer() {
  RendererData* data = rendererData();
  if (data == nullptr)
    return;
  ImGuiIO& io = ImGui::GetIO();
  if (data->fontTexture != nullptr) {
    // The atlas ID is cleared before the texture is freed, so no draw command can refer to a
    // released texture.
    io.Fonts->SetTexID(nullptr);
    data->fontTexture->Release();
  }
  data->context->Release();
  data->device->Release();
  // With the name, user data and flag cleared, initRenderer can succeed again on this context.
  io.BackendRendererName = nullptr;
  io.BackendRendererUserData = nullptr;
  io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
  IM_DELETE(data);
}

} // namespace rubble::host
