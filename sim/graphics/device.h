#pragma once
// The Direct3D 11 stand-in: a device, its immediate context, 2D textures (CPU images) and the
// views through which they are drawn to. Drawing is done on the CPU by the context, into the
// render target and depth buffer bound to it.

#include "sim/graphics/com.h"
#include "sim/graphics/image.h"
#include "sim/sim_api.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct ImDrawData;

namespace sim::graphics {

struct Scene;
class DeviceContext;
class SwapChainImpl;

enum class DriverType : std::uint32_t { Unknown = 0, Hardware = 1, Reference = 2, Null = 3, Software = 4, Warp = 5 };

enum FeatureLevel : std::uint32_t {
  FEATURE_LEVEL_10_0 = 0xa000,
  FEATURE_LEVEL_10_1 = 0xa100,
  FEATURE_LEVEL_11_0 = 0xb000,
  FEATURE_LEVEL_11_1 = 0xb100,
};

constexpr std::uint32_t SDK_VERSION = 7;
constexpr std::uint32_t FORMAT_UNKNOWN = 0;
constexpr std::uint32_t FORMAT_R8G8B8A8_UNORM = 28;

class Device;
// Creates a device as D3D11CreateDevice does with no adapter: the driver must be Hardware or Warp
// and available, `sdkVersion` must be 7, and the first of `levels` (11_0, 10_1, 10_0 when null)
// that the driver supports is chosen. Outputs are null on failure.
SIM_API HRESULT create_device(DriverType driver, std::uint32_t flags, const FeatureLevel* levels,
                              std::uint32_t levelCount, std::uint32_t sdkVersion, Device** device,
                              FeatureLevel* chosenLevel, DeviceContext** context);

class SIM_API Texture2D final : public Object {
public:
  int width() const { return image_.width; }
  int height() const { return image_.height; }
  Image& image() { return image_; }
  const Image& image() const { return image_; }

private:
  friend class Device;
  friend class SwapChainImpl;
  Texture2D(const void* device, int width, int height, bool ownedBySwapChain);
  ~Texture2D() override;
  void lastReferenceReleased() override;
  // The swap chain lets go of its back buffer; it is deleted now or with its last reference.
  void disown();

  Image image_;
  const void* device_; // the device it belongs to: only that device makes views of it
  std::atomic<bool> ownedBySwapChain_;
};

class SIM_API RenderTargetView final : public Object {
public:
  Texture2D& texture() const { return *texture_; }

private:
  friend class Device;
  explicit RenderTargetView(Texture2D* texture);
  ~RenderTargetView() override;
  Texture2D* texture_; // holds a reference
};

// A depth buffer of reciprocal view depths: larger is nearer, 0 is infinitely far.
class SIM_API DepthStencilView final : public Object {
public:
  int width() const { return width_; }
  int height() const { return height_; }
  std::vector<float>& depth() { return depth_; }

private:
  friend class Device;
  DepthStencilView(int width, int height);
  ~DepthStencilView() override;
  int width_;
  int height_;
  std::vector<float> depth_;
};

// The immediate context shares its device's reference count, as the pair is one object to its users.
class SIM_API DeviceContext {
public:
  std::uint32_t AddRef();
  std::uint32_t Release();

  // Binds up to one render-target view and a depth-stencil view (either may be null); the context
  // keeps a reference to what is bound.
  void setRenderTargets(std::uint32_t viewCount, RenderTargetView* const* views, DepthStencilView* depth);
  // What is bound now, each with a reference added for the caller (null where nothing is bound).
  void getRenderTargets(std::uint32_t viewCount, RenderTargetView** views, DepthStencilView** depth);

  void clearRenderTargetView(RenderTargetView* view, const float rgba[4]);
  void clearDepthStencilView(DepthStencilView* view, float depth);

  // Draws the scene into the bound targets (nothing when no render target is bound).
  void drawScene(const Scene& scene);
  // Draws Dear ImGui draw data into the bound render target with its textures, colours and clip
  // rectangles (the renderer backend's draw call).
  void drawImGui(const ImDrawData* drawData);

private:
  friend class Device;
  explicit DeviceContext(class Device& device) : device_(device) {}
  ~DeviceContext();
  Device& device_;
  RenderTargetView* view_ = nullptr;
  DepthStencilView* depth_ = nullptr;
};

class SIM_API Device final : public Object {
public:
  DriverType driverType() const { return driver_; }
  FeatureLevel featureLevel() const { return level_; }

  // A texture of width x height, filled from `rgbaPixels` when given (width * height words).
  HRESULT createTexture2D(int width, int height, const std::uint32_t* rgbaPixels, Texture2D** texture);
  // A view of a texture of this device; E_INVALIDARG for another device's texture, as Direct3D 11
  // refuses it.
  HRESULT createRenderTargetView(Texture2D* texture, RenderTargetView** view);
  HRESULT createDepthStencilView(int width, int height, DepthStencilView** view);
  // Compiles a shader from its source, as a renderer does when it sets itself up. Fails while the
  // shader compiler is missing (set_shader_compiler_available), as without d3dcompiler_47.dll.
  HRESULT compileShader(const char* source);
  // The immediate context, with a reference added.
  void getImmediateContext(DeviceContext** context);

private:
  friend HRESULT create_device(DriverType, std::uint32_t, const FeatureLevel*, std::uint32_t, std::uint32_t, Device**,
                               FeatureLevel*, DeviceContext**);
  friend class DeviceContext;
  Device(DriverType driver, FeatureLevel level);
  ~Device() override;
  DriverType driver_;
  FeatureLevel level_;
  DeviceContext context_;
};

// Makes a driver type unavailable (a machine without a usable GPU, or without WARP) or available again.
SIM_API void set_driver_available(DriverType driver, bool available);

// Takes the shader compiler away (a system without d3dcompiler_47.dll) or gives it back.
SIM_API void set_shader_compiler_available(bool available);

// True when draw data of a module built with these Dear ImGui figures can be read here (the
// structures are read across modules, so both sides must have been built from the same headers).
SIM_API bool imgui_draw_layout_matches(int versionNumber, std::size_t vertexSize, std::size_t indexSize,
                                       std::size_t commandSize, std::size_t drawDataSize);

// True when `texture` is a live texture of this process (draw data carries textures as bare pointers).
SIM_API bool is_live_texture(const void* texture);

} // namespace sim::graphics
