/*
 * Implements a swap chain in software, reached only through one shared function table and created
 * either on a new device or on a private command-queue object. SwapChainImpl holds the reference
 * count, the description, one owned back buffer and the last presented image, all behind one
 * mutex. The game draws into the back buffer; Present swaps its pixels into the front image,
 * counts the frame and calls the listener. ResizeBuffers replaces the back buffer only while
 * nothing else references it. The free functions at the end read the same state under the same
 * lock.
 */
#include "sim/graphics/swap_chain.h"

#include "sim/graphics/internal.h"
#include "sim/window/window.h"

#include <mutex>

namespace sim::graphics {

namespace {

// The device behind a DirectX 12 swap chain.
class CommandQueue final : public Object {};

// Upper bound on bufferCount accepted at creation and by ResizeBuffers; one back buffer is
// allocated whatever the count.
constexpr std::uint32_t kMaxBuffers = 16;

// False when the window system cannot report a client rectangle; width and height are then left
// untouched.
bool clientSize(window::HWND window, std::uint32_t& width, std::uint32_t& height) {
  window::RECT client{};
  if (!window::get_client_rect(window, &client))
    return false;
  // A window without area still gets a swap chain, of the smallest size DXGI gives one.
  width = static_cast<std::uint32_t>(std::max(client.right - client.left, 8));
  height = static_cast<std::uint32_t>(std::max(client.bottom - client.top, 8));
  return true;
}

} // namespace

// of() casts with static_cast, so every SwapChain passed to the table entries must have been
// created here as a SwapChainImpl.
class SwapChainImpl final : public SwapChain {
public:
  enum class Api { D3D11, D3D12 };

  SwapChainImpl(Api api, Object* device, const SwapChainDesc& desc);
  ~SwapChainImpl();

  static SwapChainImpl* of(SwapChain* self) { return static_cast<SwapChainImpl*>(self); }

  // Starts at 1 for the creator's reference; the Release that reaches 0 deletes the chain.
  std::atomic<std::uint32_t> refs{1};
  const Api api;
  Object* const device;            // Device (Direct3D 11) or CommandQueue (Direct3D 12); one reference
  std::mutex lock;                 // desc, buffers, frames, listener
  SwapChainDesc desc;
  Texture2D* backBuffer = nullptr; // owned; replaced by ResizeBuffers
  Image front;                     // the last presented frame
  std::uint64_t presents = 0;
  std::int32_t fullscreen = 0;
  PresentListener listener;

  // Callers hold lock or are in the constructor. The old back buffer goes to disown instead of
  // delete. The new texture and a blank front image take the desc's size, so the last frame shown
  // is lost on resize.
  void allocateBuffers() {
    if (backBuffer != nullptr)
      backBuffer->disown();
    const int w = static_cast<int>(desc.bufferDesc.width);
    const int h = static_cast<int>(desc.bufferDesc.height);
    backBuffer = new Texture2D(device, w, h, true);
    front = Image(w, h);
  }
};

// ---------------------------------------------------------------------------------------------
// The interface table. Each entry is a function of its own, never inlined or folded into another,
// because a present hook patches the machine code of Present and ResizeBuffers themselves.

#define SIM_TABLE_ENTRY __attribute__((noinline, noipa, used))

namespace {

// Answers only IUnknown and IDXGISwapChain, both with this pointer and an added reference; *object
// is nulled first so a failure leaves no stale pointer.
SIM_TABLE_ENTRY HRESULT swapChainQueryInterface(SwapChain* self, const Guid& iid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  *object = nullptr;
  if (iid != IID_IUnknown && iid != IID_IDXGISwapChain)
    return E_NOINTERFACE;
  self->AddRef();
  *object = self;
  return S_OK;
}

// fetch_add returns the old count, so adding 1 reports the new one.
SIM_TABLE_ENTRY std::uint32_t swapChainAddRef(SwapChain* self) { return SwapChainImpl::of(self)->refs.fetch_add(1) + 1; }

SIM_TABLE_ENTRY std::uint32_t swapChainRelease(SwapChain* self) {
  SwapChainImpl* chain = SwapChainImpl::of(self);
  // Once this reaches 0 the chain is deleted; the caller must not touch it afterwards.
  const std::uint32_t left = chain->refs.fetch_sub(1) - 1;
  if (left == 0)
    delete chain;
  return left;
}

SIM_TABLE_ENTRY HRESULT swapChainSetPrivateData(SwapChain*, const Guid&, std::uint32_t, const void*) { return E_NOTIMPL; }
SIM_TABLE_ENTRY HRESULT swapChainSetPrivateDataInterface(SwapChain*, const Guid&, void*) { return E_NOTIMPL; }
SIM_TABLE_ENTRY HRESULT swapChainGetPrivateData(SwapChain*, const Guid&, std::uint32_t*, void*) { return E_NOTIMPL; }

SIM_TABLE_ENTRY HRESULT swapChainGetParent(SwapChain*, const Guid&, void** parent) {
  if (parent != nullptr)
    *parent = nullptr;
  return E_NOINTERFACE;
}

// No lock is taken: api and device are const and set in the constructor.
SIM_TABLE_ENTRY HRESULT swapChainGetDevice(SwapChain* self, const Guid& iid, void** device) {
  if (device == nullptr)
    return E_POINTER;
  *device = nullptr;
  SwapChainImpl* chain = SwapChainImpl::of(self);
  const Guid& native = chain->api == SwapChainImpl::Api::D3D11 ? IID_ID3D11Device : IID_ID3D12CommandQueue;
  // Only the interface matching how the chain was made is answered, so a Direct3D 12 chain refuses
  // IID_ID3D11Device.
  if (iid != native && iid != IID_IUnknown)
    return E_NOINTERFACE;
  chain->device->AddRef();
  *device = chain->device;
  return S_OK;
}

SIM_TABLE_ENTRY HRESULT swapChainPresent(SwapChain* self, std::uint32_t syncInterval, std::uint32_t flags) {
  SwapChainImpl* chain = SwapChainImpl::of(self);
  if (syncInterval > 4)
    return DXGI_ERROR_INVALID_CALL;
  // A test present only asks whether presenting is possible; nothing is shown.
  if ((flags & PRESENT_TEST) != 0)
    return S_OK;
  // Held across the listener call, which is why the listener must not call back into the chain.
  std::lock_guard<std::mutex> guard(chain->lock);
  if (!window::is_window(chain->desc.outputWindow))
    return DXGI_ERROR_INVALID_CALL;
  // Flip: the drawn buffer becomes the shown frame; the game redraws the back buffer in full.
  chain->front.pixels.swap(chain->backBuffer->image().pixels);
  // Test presents return before this, so they are not counted.
  ++chain->presents;
  if (chain->listener)
    chain->listener(chain->front, chain->presents);
  return S_OK;
}

SIM_TABLE_ENTRY HRESULT swapChainGetBuffer(SwapChain* self, std::uint32_t index, const Guid& iid, void** surface) {
  if (surface == nullptr)
    return E_POINTER;
  *surface = nullptr;
  SwapChainImpl* chain = SwapChainImpl::of(self);
  // With the discard swap effect only buffer 0 can be reached.
  if (index != 0)
    return DXGI_ERROR_INVALID_CALL;
  // Same rule as GetDevice: a Texture2D for Direct3D 11 chains, a Resource for Direct3D 12 chains.
  const Guid& native = chain->api == SwapChainImpl::Api::D3D11 ? IID_ID3D11Texture2D : IID_ID3D12Resource;
  if (iid != native && iid != IID_IUnknown)
    return E_NOINTERFACE;
  std::lock_guard<std::mutex> guard(chain->lock);
  // This reference makes ResizeBuffers fail until the caller releases the buffer.
  chain->backBuffer->AddRef();
  *surface = chain->backBuffer;
  return S_OK;
}

SIM_TABLE_ENTRY HRESULT swapChainSetFullscreenState(SwapChain* self, std::int32_t fullscreen, void*) {
  SwapChainImpl* chain = SwapChainImpl::of(self);
  std::lock_guard<std::mutex> guard(chain->lock);
  // Only records the state; no window is resized. windowed in the desc is kept as its inverse so
  // GetDesc agrees.
  chain->fullscreen = fullscreen != 0 ? 1 : 0;
  chain->desc.windowed = fullscreen != 0 ? 0 : 1;
  return S_OK;
}

SIM_TABLE_ENTRY HRESULT swapChainGetFullscreenState(SwapChain* self, std::int32_t* fullscreen, void** output) {
  SwapChainImpl* chain = SwapChainImpl::of(self);
  std::lock_guard<std::mutex> guard(chain->lock);
  if (fullscreen != nullptr)
    *fullscreen = chain->fullscreen;
  if (output != nullptr)
    *output = nullptr;
  return S_OK;
}

SIM_TABLE_ENTRY HRESULT swapChainGetDesc(SwapChain* self, SwapChainDesc* desc) {
  if (desc == nullptr)
    return E_INVALIDARG;
  SwapChainImpl* chain = SwapChainImpl::of(self);
  std::lock_guard<std::mutex> guard(chain->lock);
  *desc = chain->desc;
  return S_OK;
}

SIM_TABLE_ENTRY HRESULT swapChainResizeBuffers(SwapChain* self, std::uint32_t bufferCount, std::uint32_t width,
                                               std::uint32_t height, std::uint32_t format, std::uint32_t flags) {
  SwapChainImpl* chain = SwapChainImpl::of(self);
  // Checked before locking. A count of 0 or FORMAT_UNKNOWN passes and keeps the current value.
  if (bufferCount > kMaxBuffers || (format != FORMAT_UNKNOWN && format != FORMAT_R8G8B8A8_UNORM))
    return DXGI_ERROR_INVALID_CALL;
  std::lock_guard<std::mutex> guard(chain->lock);
  // Buffers still referenced (a render-target view, a buffer not released) cannot be replaced.
  if (chain->backBuffer->refCount() != 0)
    return DXGI_ERROR_INVALID_CALL;
  // Each zero dimension takes the client size separately: width 0 and height 600 on an 800 x 500
  // client gives 800 x 600.
  if (width == 0 || height == 0) {
    std::uint32_t w = 0, h = 0;
    if (!clientSize(chain->desc.outputWindow, w, h))
      return DXGI_ERROR_INVALID_CALL;
    width = width == 0 ? w : width;
    height = height == 0 ? h : height;
  }
  if (width > 16384 || height > 16384)
    return E_INVALIDARG;
  if (bufferCount != 0)
    chain->desc.bufferCount = bufferCount;
  if (format != FORMAT_UNKNOWN)
    chain->desc.bufferDesc.format = format;
  chain->desc.bufferDesc.width = width;
  chain->desc.bufferDesc.height = height;
  // Flags are replaced unconditionally, unlike count and format.
  chain->desc.flags = flags;
  chain->allocateBuffers();
  return S_OK;
}

SIM_TABLE_ENTRY HRESULT swapChainResizeTarget(SwapChain* self, const ModeDesc* mode) {
  if (mode == nullptr)
    return E_INVALIDARG;
  SwapChainImpl* chain = SwapChainImpl::of(self);
  // Only the handle is read under the lock; the window call below runs without holding it.
  window::HWND target = nullptr;
  {
    std::lock_guard<std::mutex> guard(chain->lock);
    target = chain->desc.outputWindow;
  }
  return window::resize_window(target, static_cast<int>(mode->width), static_cast<int>(mode->height))
             ? S_OK
             : DXGI_ERROR_INVALID_CALL;
}

SIM_TABLE_ENTRY HRESULT swapChainGetContainingOutput(SwapChain*, void** output) {
  if (output != nullptr)
    *output = nullptr;
  return DXGI_ERROR_UNSUPPORTED;
}

SIM_TABLE_ENTRY HRESULT swapChainGetFrameStatistics(SwapChain*, void*) { return DXGI_ERROR_UNSUPPORTED; }

// Truncated to 32 bits; present_count gives the full 64-bit count.
SIM_TABLE_ENTRY HRESULT swapChainGetLastPresentCount(SwapChain* self, std::uint32_t* count) {
  if (count == nullptr)
    return E_INVALIDARG;
  SwapChainImpl* chain = SwapChainImpl::of(self);
  std::lock_guard<std::mutex> guard(chain->lock);
  *count = static_cast<std::uint32_t>(chain->presents);
  return S_OK;
}

// Initialised by position, so this order must follow SwapChainTable's fields, putting Present in
// entry 8 and ResizeBuffers in 13.
constexpr SwapChainTable kTable = {
    swapChainQueryInterface,   swapChainAddRef,          swapChainRelease,
    swapChainSetPrivateData,   swapChainSetPrivateDataInterface, swapChainGetPrivateData,
    swapChainGetParent,        swapChainGetDevice,       swapChainPresent,
    swapChainGetBuffer,        swapChainSetFullscreenState, swapChainGetFullscreenState,
    swapChainGetDesc,          swapChainResizeBuffers,   swapChainResizeTarget,
    swapChainGetContainingOutput, swapChainGetFrameStatistics, swapChainGetLastPresentCount,
};

HRESULT validateDesc(const SwapChainDesc& desc) {
  // A bad window or buffer count gives DXGI_ERROR_INVALID_CALL, an unsupported format or
  // multisampling E_INVALIDARG; width and height are left to resolveSize.
  if (!window::is_window(desc.outputWindow) || desc.bufferCount == 0 || desc.bufferCount > kMaxBuffers)
    return DXGI_ERROR_INVALID_CALL;
  if (desc.bufferDesc.format != FORMAT_R8G8B8A8_UNORM || desc.sampleDesc.count != 1)
    return E_INVALIDARG;
  return S_OK;
}

// The buffer size a new swap chain gets: the desc's, or the window's client size for a 0.
bool resolveSize(SwapChainDesc& desc) {
  std::uint32_t w = 0, h = 0;
  // The client rectangle is needed even when both dimensions are given, so a window that cannot
  // report one fails here.
  if (!clientSize(desc.outputWindow, w, h))
    return false;
  if (desc.bufferDesc.width == 0)
    desc.bufferDesc.width = w;
  if (desc.bufferDesc.height == 0)
    desc.bufferDesc.height = h;
  return desc.bufferDesc.width <= 16384 && desc.bufferDesc.height <= 16384;
}

} // namespace

// The chain takes its own device reference, so the creator may drop theirs; table is set before
// the chain is handed out.
SwapChainImpl::SwapChainImpl(Api a, Object* d, const SwapChainDesc& description) : api(a), device(d), desc(description) {
  table = &kTable;
  device->AddRef();
  allocateBuffers();
  internal::swapChainCreated();
}

SwapChainImpl::~SwapChainImpl() {
  backBuffer->disown();
  device->Release();
  internal::swapChainDestroyed();
}

HRESULT create_device_and_swap_chain(DriverType driver, std::uint32_t flags, const FeatureLevel* levels,
                                     std::uint32_t levelCount, std::uint32_t sdkVersion, const SwapChainDesc* desc,
                                     SwapChain** swapChain, Device** device, FeatureLevel* chosenLevel,
                                     DeviceContext** context) {
  // Outputs are nulled first so every failure path leaves them null.
  if (swapChain != nullptr)
    *swapChain = nullptr;
  if (device != nullptr)
    *device = nullptr;
  if (context != nullptr)
    *context = nullptr;
  // A desc without a swap chain output, or an output without a desc, is rejected.
  if ((desc == nullptr) != (swapChain == nullptr))
    return E_INVALIDARG;
  SwapChainDesc resolved;
  // Validation and size resolution run before the device exists, so a bad desc creates nothing.
  if (desc != nullptr) {
    resolved = *desc;
    if (const HRESULT invalid = validateDesc(resolved); invalid != S_OK)
      return invalid;
    if (!resolveSize(resolved))
      return E_INVALIDARG;
  }
  Device* created = nullptr;
  const HRESULT hr = create_device(driver, flags, levels, levelCount, sdkVersion, &created, chosenLevel, context);
  if (!succeeded(hr))
    return hr;
  if (desc != nullptr)
    *swapChain = new SwapChainImpl(SwapChainImpl::Api::D3D11, created, resolved);
  // Without a device output the creator's reference is dropped; a created chain still holds its
  // own.
  if (device != nullptr)
    *device = created;
  else
    created->Release();
  return S_OK;
}

HRESULT create_d3d12_swap_chain(window::HWND window, std::uint32_t width, std::uint32_t height, SwapChain** swapChain) {
  if (swapChain == nullptr)
    return E_POINTER;
  *swapChain = nullptr;
  SwapChainDesc desc;
  desc.bufferDesc.width = width;
  desc.bufferDesc.height = height;
  desc.bufferDesc.format = FORMAT_R8G8B8A8_UNORM;
  desc.bufferUsage = USAGE_RENDER_TARGET_OUTPUT;
  // Two buffers only satisfy validateDesc; one back buffer is allocated.
  desc.bufferCount = 2;
  desc.outputWindow = window;
  if (const HRESULT invalid = validateDesc(desc); invalid != S_OK)
    return invalid;
  if (!resolveSize(desc))
    return E_INVALIDARG;
  auto* queue = new CommandQueue;
  *swapChain = new SwapChainImpl(SwapChainImpl::Api::D3D12, queue, desc);
  // The constructor already took the chain's reference, so after this Release the chain holds the
  // queue.
  queue->Release();
  return S_OK;
}

Texture2D* back_buffer_of(SwapChain* swapChain) {
  if (swapChain == nullptr)
    return nullptr;
  SwapChainImpl* chain = SwapChainImpl::of(swapChain);
  std::lock_guard<std::mutex> guard(chain->lock);
  // The lock guards only the read; a later ResizeBuffers can replace the returned pointer.
  return chain->backBuffer;
}

void set_present_listener(SwapChain* swapChain, PresentListener listener) {
  if (swapChain == nullptr)
    return;
  SwapChainImpl* chain = SwapChainImpl::of(swapChain);
  std::lock_guard<std::mutex> guard(chain->lock);
  // Swapped under the lock, so the listener never changes during a Present's call to it.
  chain->listener = std::move(listener);
}

std::uint64_t present_count(SwapChain* swapChain) {
  if (swapChain == nullptr)
    return 0;
  SwapChainImpl* chain = SwapChainImpl::of(swapChain);
  std::lock_guard<std::mutex> guard(chain->lock);
  return chain->presents;
}

bool copy_presented_frame(SwapChain* swapChain, Image& frame) {
  if (swapChain == nullptr)
    return false;
  SwapChainImpl* chain = SwapChainImpl::of(swapChain);
  std::lock_guard<std::mutex> guard(chain->lock);
  if (chain->presents == 0)
    return false;
  // Copied under the lock, so Present cannot swap the front image during the copy.
  frame = chain->front;
  return true;
}

} // namespace sim::graphics
