#include "sim/graphics/device.h"

#include "sim/graphics/internal.h"
#include "sim/graphics/scene.h"

#include <algorithm>
#include <unordered_set>

namespace sim::graphics {

namespace {

// Each counter goes up in a constructor and down in the matching destructor; live_objects reads
// each one on its own.
std::atomic<int> g_devices{0};
std::atomic<int> g_swapChains{0};
std::atomic<int> g_views{0};
// All three start true and are switched by set_driver_available and set_shader_compiler_available.
std::atomic<bool> g_hardwareAvailable{true};
std::atomic<bool> g_warpAvailable{true};
std::atomic<bool> g_shaderCompilerAvailable{true};

// Textures are tracked by address rather than only counted, so a pointer taken from draw data can
// be checked.
struct TextureRegistry {
  std::mutex lock;
  std::unordered_set<const void*> live;
};

TextureRegistry& textures() {
  // Allocated once and never deleted, so it is still usable when a texture is destroyed during
  // static destruction.
  static TextureRegistry* registry = new TextureRegistry;
  return *registry;
}

// The order used when create_device gets no levels. All three are at or below kHighestLevel, so
// 11_0 is chosen.
constexpr FeatureLevel kDefaultLevels[] = {FEATURE_LEVEL_11_0, FEATURE_LEVEL_10_1, FEATURE_LEVEL_10_0};
// Both drivers of the stand-in offer what a DirectX 11.1 card offers.
constexpr FeatureLevel kHighestLevel = FEATURE_LEVEL_11_1;

// Each side must lie in 1..16384. For example, 16384x1 passes, but 0x10 and 16385x10 fail.
bool validSize(int width, int height) { return width > 0 && height > 0 && width <= 16384 && height <= 16384; }

} // namespace

namespace internal {
void swapChainCreated() { g_swapChains.fetch_add(1); }
void swapChainDestroyed() { g_swapChains.fetch_sub(1); }
} // namespace internal

// ---------------------------------------------------------------------------------------------
// Object

Object::~Object() = default;

// fetch_add returns the old value, so adding one gives the new count: from 1 it returns 2.
std::uint32_t Object::AddRef() { return refs_.fetch_add(1) + 1; }

std::uint32_t Object::Release() {
  const std::uint32_t left = refs_.fetch_sub(1) - 1;
  // Only the release that brings the count to zero runs the hook, so concurrent releases destroy
  // the object once.
  if (left == 0)
    lastReferenceReleased();
  return left;
}

// The default deletes the object; Texture2D overrides it so that a buffer owned by a swap chain
// survives.
void Object::lastReferenceReleased() { delete this; }

LiveObjects live_objects() {
  LiveObjects live;
  live.devices = g_devices.load();
  live.swapChains = g_swapChains.load();
  live.views = g_views.load();
  std::lock_guard<std::mutex> guard(textures().lock);
  live.textures = static_cast<int>(textures().live.size());
  return live;
}

bool is_live_texture(const void* texture) {
  std::lock_guard<std::mutex> guard(textures().lock);
  return textures().live.count(texture) != 0;
}

// Other driver types have no flag. create_device reports them as DXGI_ERROR_UNSUPPORTED either
// way.
void set_driver_available(DriverType driver, bool available) {
  if (driver == DriverType::Hardware)
    g_hardwareAvailable.store(available);
  else if (driver == DriverType::Warp)
    g_warpAvailable.store(available);
}

// ---------------------------------------------------------------------------------------------
// Textures and views

Texture2D::Texture2D(const void* device, int width, int height, bool ownedBySwapChain)
    : Object(ownedBySwapChain ? 0 : 1), image_(width, height), device_(device), ownedBySwapChain_(ownedBySwapChain) {
  // A back buffer owned by a swap chain starts with zero references, since ownership rather than
  // the count keeps it alive.
  std::lock_guard<std::mutex> guard(textures().lock);
  textures().live.insert(this);
}

Texture2D::~Texture2D() {
  std::lock_guard<std::mutex> guard(textures().lock);
  textures().live.erase(this);
}

// At zero references a buffer the swap chain still owns stays alive, and disown deletes it later.
void Texture2D::lastReferenceReleased() {
  if (!ownedBySwapChain_.load())
    delete this;
}

// The flag is cleared first, so a later release to zero deletes the texture through
// lastReferenceReleased. If the count is already zero, the texture is deleted here.
void Texture2D::disown() {
  ownedBySwapChain_.store(false);
  if (refCount() == 0)
    delete this;
}

RenderTargetView::RenderTargetView(Texture2D* texture) : texture_(texture) {
  // The view keeps its texture alive until the view's destructor releases it.
  texture_->AddRef();
  g_views.fetch_add(1);
}

RenderTargetView::~RenderTargetView() {
  texture_->Release();
  g_views.fetch_sub(1);
}

DepthStencilView::DepthStencilView(int width, int height)
    : width_(width), height_(height), depth_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0.0f) {
  g_views.fetch_add(1);
}

DepthStencilView::~DepthStencilView() { g_views.fetch_sub(1); }

// ---------------------------------------------------------------------------------------------
// Device

Device::Device(DriverType driver, FeatureLevel level) : driver_(driver), level_(level), context_(*this) {
  g_devices.fetch_add(1);
}

Device::~Device() { g_devices.fetch_sub(1); }

// The output is nulled before any check, so every failure leaves it null. When rgbaPixels is
// given, width*height words are read from it.
HRESULT Device::createTexture2D(int width, int height, const std::uint32_t* rgbaPixels, Texture2D** texture) {
  if (texture == nullptr)
    return E_POINTER;
  *texture = nullptr;
  if (!validSize(width, height))
    return E_INVALIDARG;
  // Not owned by a swap chain, so it starts with the one reference handed to the caller.
  auto* created = new Texture2D(this, width, height, false);
  if (rgbaPixels != nullptr)
    std::copy_n(rgbaPixels, created->image_.pixels.size(), created->image_.pixels.begin());
  *texture = created;
  return S_OK;
}

HRESULT Device::createRenderTargetView(Texture2D* texture, RenderTargetView** view) {
  if (view == nullptr)
    return E_POINTER;
  *view = nullptr;
  // The owning device is compared by address, so a texture of another Device is refused.
  if (texture == nullptr || texture->device_ != this)
    return E_INVALIDARG;
  *view = new RenderTargetView(texture);
  return S_OK;
}

HRESULT Device::createDepthStencilView(int width, int height, DepthStencilView** view) {
  if (view == nullptr)
    return E_POINTER;
  *view = nullptr;
  if (!validSize(width, height))
    return E_INVALIDARG;
  *view = new DepthStencilView(width, height);
  return S_OK;
}

HRESULT Device::compileShader(const char* source) {
  if (source == nullptr || *source == '\0')
    return E_INVALIDARG;
  // The source is not parsed: only emptiness and the availability flag decide the result.
  return g_shaderCompilerAvailable.load() ? S_OK : E_FAIL;
}

void set_shader_compiler_available(bool available) { g_shaderCompilerAvailable.store(available); }

void Device::getImmediateContext(DeviceContext** context) {
  if (context == nullptr)
    return;
  // The reference goes to the device itself, because the context forwards AddRef and Release to
  // it.
  AddRef();
  *context = &context_;
}

HRESULT create_device(DriverType driver, std::uint32_t flags, const FeatureLevel* levels, std::uint32_t levelCount,
                      std::uint32_t sdkVersion, Device** device, FeatureLevel* chosenLevel, DeviceContext** context) {
  // Outputs are cleared before validation, so every failure return leaves them null.
  if (device != nullptr)
    *device = nullptr;
  if (context != nullptr)
    *context = nullptr;
  // levels and levelCount must agree: null with 0, or non-null with a nonzero count. For example,
  // null with a count of 2 is rejected.
  if (sdkVersion != SDK_VERSION || driver == DriverType::Unknown || (levels == nullptr) != (levelCount == 0))
    return E_INVALIDARG;
  const bool available = (driver == DriverType::Hardware && g_hardwareAvailable.load()) ||
                         (driver == DriverType::Warp && g_warpAvailable.load());
  if (!available)
    return DXGI_ERROR_UNSUPPORTED;
  if (levels == nullptr) {
    levels = kDefaultLevels;
    levelCount = static_cast<std::uint32_t>(std::size(kDefaultLevels));
  }
  // The first requested level not above 11_1 wins. For {11_1, 11_0} that is 11_1 (0xb100 <=
  // 0xb100). A list holding only values above 0xb100 gives E_INVALIDARG.
  const FeatureLevel* level = std::find_if(levels, levels + levelCount, [](FeatureLevel l) { return l <= kHighestLevel; });
  if (level == levels + levelCount)
    return E_INVALIDARG;
  if (chosenLevel != nullptr)
    *chosenLevel = *level;
  // The new device holds one reference, and a requested context adds a second. When no device
  // output is wanted, the first is dropped: the device lives on through the context's reference,
  // or is deleted at once if there is none.
  auto* created = new Device(driver, *level);
  if (context != nullptr)
    created->getImmediateContext(context);
  if (device != nullptr)
    *device = created;
  else
    created->Release();
  return S_OK;
}

// ---------------------------------------------------------------------------------------------
// Immediate context

DeviceContext::~DeviceContext() {
  // Runs as the device's member is destroyed, dropping the references to whatever is still bound.
  if (view_ != nullptr)
    view_->Release();
  if (depth_ != nullptr)
    depth_->Release();
}

std::uint32_t DeviceContext::AddRef() { return device_.AddRef(); }
std::uint32_t DeviceContext::Release() { return device_.Release(); }

void DeviceContext::setRenderTargets(std::uint32_t viewCount, RenderTargetView* const* views, DepthStencilView* depth) {
  // Only the first view is used; further entries are ignored.
  RenderTargetView* view = (viewCount > 0 && views != nullptr) ? views[0] : nullptr;
  // New bindings get their references before the old ones are released. Rebinding a view whose
  // only reference the context holds would otherwise delete it in between.
  if (view != nullptr)
    view->AddRef();
  if (depth != nullptr)
    depth->AddRef();
  if (view_ != nullptr)
    view_->Release();
  if (depth_ != nullptr)
    depth_->Release();
  view_ = view;
  depth_ = depth;
}

void DeviceContext::getRenderTargets(std::uint32_t viewCount, RenderTargetView** views, DepthStencilView** depth) {
  if (viewCount > 0 && views != nullptr) {
    // The caller gets the bound view with a reference added. The rest of the array is nulled: with
    // viewCount 3, views[1] and views[2] become null.
    views[0] = view_;
    if (view_ != nullptr)
      view_->AddRef();
    for (std::uint32_t i = 1; i < viewCount; ++i)
      views[i] = nullptr;
  }
  if (depth != nullptr) {
    *depth = depth_;
    if (depth_ != nullptr)
      depth_->AddRef();
  }
}

void DeviceContext::clearRenderTargetView(RenderTargetView* view, const float rgbaFloats[4]) {
  if (view == nullptr || rgbaFloats == nullptr)
    return;
  // Clamps to 0..1, scales by 255 and rounds half up: 0.5 gives 128, 1.2 gives 255 and -0.3 gives
  // 0.
  auto channel = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
  const std::uint32_t colour = rgba(channel(rgbaFloats[0]), channel(rgbaFloats[1]), channel(rgbaFloats[2]), channel(rgbaFloats[3]));
  // Fills the whole texture behind the view, whether or not that view is bound.
  std::fill(view->texture().image().pixels.begin(), view->texture().image().pixels.end(), colour);
}

void DeviceContext::clearDepthStencilView(DepthStencilView* view, float depth) {
  if (view != nullptr)
    std::fill(view->depth().begin(), view->depth().end(), depth);
}

void DeviceContext::drawScene(const Scene& scene) {
  if (view_ == nullptr)
    return;
  // depth_ may be null and is passed on as it is.
  draw_scene(view_->texture().image(), depth_, scene);
}

} // namespace sim::graphics
