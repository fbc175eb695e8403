#pragma once
// The DXGI swap chain stand-in. A swap chain is an object whose first word points at its interface
// table, laid out as IDXGISwapChain's: Present is entry 8 and ResizeBuffers entry 13. All swap
// chains of the process share one table, and every entry is a function of its own in this
// library, so whoever patches the code behind an entry catches every swap chain, as with DXGI.
// Callers go through the table (the inline helpers below do), never around it.

#include "sim/graphics/com.h"
#include "sim/graphics/device.h"
#include "sim/graphics/image.h"
#include "sim/sim_api.h"
#include "sim/window/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace sim::graphics {

constexpr std::uint32_t PRESENT_TEST = 0x00000001;
constexpr std::uint32_t USAGE_RENDER_TARGET_OUTPUT = 0x00000020;

struct Rational {
  std::uint32_t numerator = 0;
  std::uint32_t denominator = 0;
};

struct ModeDesc {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Rational refreshRate;
  std::uint32_t format = FORMAT_UNKNOWN;
  std::uint32_t scanlineOrdering = 0;
  std::uint32_t scaling = 0;
};

struct SampleDesc {
  std::uint32_t count = 1;
  std::uint32_t quality = 0;
};

// DXGI_SWAP_CHAIN_DESC.
struct SwapChainDesc {
  ModeDesc bufferDesc;
  SampleDesc sampleDesc;
  std::uint32_t bufferUsage = 0;
  std::uint32_t bufferCount = 0;
  window::HWND outputWindow = nullptr;
  std::int32_t windowed = 1;
  std::uint32_t swapEffect = 0;
  std::uint32_t flags = 0;
};
static_assert(sizeof(SwapChainDesc) == 72 && offsetof(SwapChainDesc, outputWindow) == 48);

struct SwapChain;

struct SwapChainTable {
  HRESULT (*queryInterface)(SwapChain* self, const Guid& iid, void** object);
  std::uint32_t (*addRef)(SwapChain* self);
  std::uint32_t (*release)(SwapChain* self);
  HRESULT (*setPrivateData)(SwapChain* self, const Guid& name, std::uint32_t size, const void* data);
  HRESULT (*setPrivateDataInterface)(SwapChain* self, const Guid& name, void* object);
  HRESULT (*getPrivateData)(SwapChain* self, const Guid& name, std::uint32_t* size, void* data);
  HRESULT (*getParent)(SwapChain* self, const Guid& iid, void** parent);
  HRESULT (*getDevice)(SwapChain* self, const Guid& iid, void** device);
  HRESULT (*present)(SwapChain* self, std::uint32_t syncInterval, std::uint32_t flags);
  HRESULT (*getBuffer)(SwapChain* self, std::uint32_t index, const Guid& iid, void** surface);
  HRESULT (*setFullscreenState)(SwapChain* self, std::int32_t fullscreen, void* output);
  HRESULT (*getFullscreenState)(SwapChain* self, std::int32_t* fullscreen, void** output);
  HRESULT (*getDesc)(SwapChain* self, SwapChainDesc* desc);
  HRESULT (*resizeBuffers)(SwapChain* self, std::uint32_t bufferCount, std::uint32_t width, std::uint32_t height,
                           std::uint32_t format, std::uint32_t flags);
  HRESULT (*resizeTarget)(SwapChain* self, const ModeDesc* mode);
  HRESULT (*getContainingOutput)(SwapChain* self, void** output);
  HRESULT (*getFrameStatistics)(SwapChain* self, void* statistics);
  HRESULT (*getLastPresentCount)(SwapChain* self, std::uint32_t* count);
};

constexpr int kPresentEntry = 8;
constexpr int kResizeBuffersEntry = 13;
static_assert(offsetof(SwapChainTable, present) == kPresentEntry * sizeof(void*));
static_assert(offsetof(SwapChainTable, resizeBuffers) == kResizeBuffersEntry * sizeof(void*));

struct SwapChain {
  const SwapChainTable* table;

  std::uint32_t AddRef() { return table->addRef(this); }
  std::uint32_t Release() { return table->release(this); }
  HRESULT getDevice(const Guid& iid, void** device) { return table->getDevice(this, iid, device); }
  HRESULT present(std::uint32_t syncInterval, std::uint32_t flags) { return table->present(this, syncInterval, flags); }
  HRESULT getBuffer(std::uint32_t index, const Guid& iid, void** surface) {
    return table->getBuffer(this, index, iid, surface);
  }
  HRESULT getDesc(SwapChainDesc* desc) { return table->getDesc(this, desc); }
  HRESULT resizeBuffers(std::uint32_t count, std::uint32_t width, std::uint32_t height, std::uint32_t format,
                        std::uint32_t flags) {
    return table->resizeBuffers(this, count, width, height, format, flags);
  }
};

// Creates a device and a swap chain on desc->outputWindow, as D3D11CreateDeviceAndSwapChain does
// with no adapter. A width or height of 0 takes the window's client size; the format must be
// R8G8B8A8_UNORM, the sample count 1 and the window must exist. Outputs are null on failure; a
// null output is released at once (the swap chain keeps its device alive).
SIM_API HRESULT create_device_and_swap_chain(DriverType driver, std::uint32_t flags, const FeatureLevel* levels,
                                             std::uint32_t levelCount, std::uint32_t sdkVersion,
                                             const SwapChainDesc* desc, SwapChain** swapChain, Device** device,
                                             FeatureLevel* chosenLevel, DeviceContext** context);

// A swap chain as a DirectX 12 game has it: the device behind it is a command queue, asking it
// for a Direct3D 11 device fails, and its buffers are Direct3D 12 resources.
SIM_API HRESULT create_d3d12_swap_chain(window::HWND window, std::uint32_t width, std::uint32_t height,
                                        SwapChain** swapChain);

// The back buffer of a swap chain whatever its API (the stand-in game draws into it directly).
// No reference is added; valid until the next ResizeBuffers or the swap chain's end.
SIM_API Texture2D* back_buffer_of(SwapChain* swapChain);

// Called on the presenting thread for every presented frame, with the frame and its number
// (1 for the first). It must not call back into the swap chain.
using PresentListener = std::function<void(const Image& frame, std::uint64_t presentIndex)>;
SIM_API void set_present_listener(SwapChain* swapChain, PresentListener listener);

// Frames presented so far (presents with PRESENT_TEST do not count).
SIM_API std::uint64_t present_count(SwapChain* swapChain);
// A copy of the last presented frame. False before the first present.
SIM_API bool copy_presented_frame(SwapChain* swapChain, Image& frame);

} // namespace sim::graphics
