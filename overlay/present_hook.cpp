#include "overlay/present_hook.h"

#include "overlay/imgui_context.h"
#include "overlay/overlay_frame.h"
#include "overlay/page_calls.h"
#include "overlay/render_lock.h"
#include "overlay/window_proc.h"

#include "mod/host/os.h"

#include <imgui.h>

#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb_truetype.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace rubble::overlay {

namespace {

constexpr double kForeignRecheckSeconds = 5.0;
// A second game window's swap chain is looked at again after this long.
constexpr double kGameWindowRecheckSeconds = 0.5;
constexpr double kSilentSwapChainSeconds = 0.5;
constexpr std::uint64_t kMaxFontBytes = 64u << 20;
constexpr char16_t kGameWindowClass[] = u"UnrealWindow";

std::atomic<bool> g_presentFailed{false};
std::atomic<bool> g_resizeFailed{false};

// The overlay's context allocates through this module's heap, whichever allocator another draw
// left installed in this module's Dear ImGui.
void* overlayAlloc(std::size_t size, void*) { return std::malloc(size); }
void overlayFree(void* ptr, void*) { std::free(ptr); }

void reject(Overlay& o, host::SwapChain* swapChain, double at) {
  o.rejectTime.store(at);
  o.rejectedSwapChain.store(swapChain);
}

// Dear ImGui stops the process on a font it cannot read: only a font the rasteriser accepts is
// handed to it.
bool readableFont(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < 12)
    return false;
  const int offset = stbtt_GetFontOffsetForIndex(data, 0);
  stbtt_fontinfo info;
  return offset >= 0 && stbtt_InitFont(&info, data, offset) != 0;
}

void addOverlayFont(ImGuiIO& io) {
  const std::filesystem::path windows = host::windowsDirectory();
  const std::filesystem::path font = windows / "Fonts" / "segoeui.ttf";
  std::string bytes;
  if (!windows.empty() && host::pathExists(font) && host::readWholeFile(font, bytes, kMaxFontBytes) &&
      readableFont(bytes)) {
    void* data = IM_ALLOC(bytes.size());
    std::memcpy(data, bytes.data(), bytes.size());
    // The atlas owns the copy from here on.
    if (io.Fonts->AddFontFromMemoryTTF(data, static_cast<int>(bytes.size()), 18.0f) != nullptr && io.Fonts->Build())
      return;
    io.Fonts->Clear();
  }
  io.Fonts->AddFontDefault();
}

void styleOverlay() {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 6;
  style.FrameRounding = 4;
  style.GrabRounding = 4;
  style.Colors[ImGuiCol_TitleBgActive] = ImVec4(0.55f, 0.12f, 0.08f, 1.0f);
  style.Colors[ImGuiCol_CheckMark] = ImVec4(1.00f, 0.62f, 0.15f, 1.0f);
  style.Colors[ImGuiCol_SliderGrab] = ImVec4(1.00f, 0.55f, 0.12f, 1.0f);
  style.Colors[ImGuiCol_Header] = ImVec4(0.40f, 0.16f, 0.10f, 1.0f);
  style.Colors[ImGuiCol_HeaderHovered] = ImVec4(0.55f, 0.22f, 0.12f, 1.0f);
  style.Colors[ImGuiCol_Tab] = ImVec4(0.30f, 0.12f, 0.08f, 1.0f);
  style.Colors[ImGuiCol_TabHovered] = ImVec4(0.75f, 0.30f, 0.12f, 1.0f);
  style.Colors[ImGuiCol_TabActive] = ImVec4(0.62f, 0.20f, 0.10f, 1.0f);
}

// The overlay's own Dear ImGui context with its renderer on the device. False when the renderer
// could not be set up (the context is kept either way).
bool createOverlayContext(Overlay& o, host::GraphicsDevice* device, host::DeviceContext* context) {
  std::lock_guard guard(renderLock());
  ImGuiContextScope scope(nullptr, &overlayAlloc, &overlayFree, nullptr);
  ImGuiContext* imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui);
  ImGui::GetAllocatorFunctions(&o.allocFn, &o.freeFn, &o.allocUserData);
  o.imgui.store(imgui);

  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr; // nothing is written to disk
  io.LogFilename = nullptr;
  io.MouseDrawCursor = true;
  io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
  io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
  ImGuiInput::setUpKeyMap(io);
  addOverlayFont(io);
  styleOverlay();
  return host::initRenderer(device, context);
}

// Sets the overlay up on the game's swap chain. Under the initialisation lock.
void initialise(Overlay& o, host::SwapChain* swapChain) {
  host::SwapChainInfo info;
  if (!host::describeSwapChain(swapChain, info) || info.outputWindow == nullptr ||
      !host::windowHasClass(info.outputWindow, kGameWindowClass)) {
    reject(o, swapChain, now());
    return;
  }
  host::GraphicsDevice* device = host::d3d11DeviceOf(swapChain);
  if (device == nullptr) {
    o.directX12.store(true);
    overlayLog(1, "in-game overlay: the game is not running on DirectX 11 - use the mods' tabs in the UE4SS window instead");
    return;
  }
  // What an earlier attempt on another swap chain left (its renderer failed) goes first.
  if (o.device.load() != nullptr || o.imgui.load() != nullptr)
    releaseOverlay(false);
  o.device.store(device);
  o.context.store(host::immediateContextOf(device));
  o.swapChain.store(swapChain);
  o.rejectedSwapChain.store(nullptr);
  o.lastFrameTime.store(0);
  if (!createOverlayContext(o, device, o.context.load()))
    return; // stays the overlay's swap chain, drawing nothing
  attachWindow(o, info.outputWindow);
  o.gameWindow.store(info.outputWindow);
  o.swapchainReady.store(true);
  overlayLog(1, "in-game overlay ready on the game's DirectX 11 window");
}

// A swap chain the overlay does not draw on presents. Under the initialisation lock.
void lookAt(Overlay& o, host::SwapChain* swapChain) {
  if (swapChain == o.swapChain.load() && o.replaceSwapChain.exchange(false)) {
    // The game made a new swap chain where its old one was: start over on it.
    releaseOverlay(false);
    initialise(o, swapChain);
    return;
  }
  if (swapChain == o.swapChain.load())
    return; // another thread set it up meanwhile
  if (!o.swapchainReady.load()) {
    initialise(o, swapChain);
    return;
  }
  host::SwapChainInfo info;
  const bool gameWindow = host::describeSwapChain(swapChain, info) &&
                          host::windowHasClass(info.outputWindow, kGameWindowClass);
  const double t = now();
  if (gameWindow && t - o.lastFrameTime.load() > kSilentSwapChainSeconds) {
    // The game recreated its swap chain: the old one has been silent for a while.
    releaseOverlay(false);
    initialise(o, swapChain);
    return;
  }
  reject(o, swapChain, gameWindow ? t - (kForeignRecheckSeconds - kGameWindowRecheckSeconds) : t);
}

bool wantsALook(Overlay& o, host::SwapChain* swapChain) {
  if (!o.overlayEnabled.load() || o.directX12.load())
    return false;
  if (swapChain == o.swapChain.load())
    return o.replaceSwapChain.load();
  if (swapChain != o.rejectedSwapChain.load())
    return true;
  if (now() - o.rejectTime.load() <= kForeignRecheckSeconds)
    return false;
  o.rejectedSwapChain.store(nullptr);
  return true;
}

void onPresent(Overlay& o, host::SwapChain* swapChain, std::uint32_t flags) {
  if (wantsALook(o, swapChain)) {
    std::lock_guard guard(o.initLock);
    lookAt(o, swapChain);
  }
  if (o.overlayEnabled.load() && (flags & host::presentTestFlag) == 0 && o.swapchainReady.load() &&
      swapChain == o.swapChain.load())
    drawOverlayFrame(o, swapChain);
}

void onResizeBuffers(Overlay& o, host::SwapChain* swapChain) {
  if (swapChain != o.swapChain.load())
    return;
  if (o.overlayEnabled.load()) {
    std::lock_guard registry(o.registryLock);
    for (const PageSlot& slot : o.slots) {
      if (slot.active.load())
        callOnResizeBuffers(slot, swapChain);
    }
  }
  // The game's ResizeBuffers fails while a view of its buffer is alive: ours goes first.
  std::lock_guard guard(renderLock());
  host::release(o.view.exchange(nullptr));
}

} // namespace

host::GraphicsResult presentDetour(host::SwapChain* swapChain, std::uint32_t syncInterval, std::uint32_t flags) {
  Overlay& o = overlay();
  o.inFlightPresents.fetch_add(1);
  try {
    onPresent(o, swapChain, flags);
  } catch (...) {
    overlayLogOnce(g_presentFailed, 0, "in-game overlay: the overlay failed while the game presented - it stays out of the way of that frame");
  }
  o.inFlightPresents.fetch_sub(1);
  return o.presentTrampoline.load()(swapChain, syncInterval, flags);
}

host::GraphicsResult resizeBuffersDetour(host::SwapChain* swapChain, std::uint32_t bufferCount, std::uint32_t width,
                                         std::uint32_t height, std::uint32_t format, std::uint32_t flags) {
  Overlay& o = overlay();
  o.inFlightPresents.fetch_add(1);
  try {
    onResizeBuffers(o, swapChain);
  } catch (...) {
    overlayLogOnce(g_resizeFailed, 0, "in-game overlay: the overlay failed while the game resized its buffers");
  }
  o.inFlightPresents.fetch_sub(1);
  return o.resizeTrampoline.load()(swapChain, bufferCount, width, height, format, flags);
}

void releaseOverlay(bool restoreWindow) {
  Overlay& o = overlay();
  {
    std::lock_guard guard(renderLock());
    if (ImGuiContext* imgui = o.imgui.exchange(nullptr); imgui != nullptr) {
      ImGuiContextScope scope(imgui, o.allocFn, o.freeFn, o.allocUserData);
      host::shutdownRenderer();
      ImGui::DestroyContext(imgui);
      scope.previousDestroyed(imgui);
    }
    host::release(o.view.exchange(nullptr));
    host::release(o.context.exchange(nullptr));
    host::release(o.device.exchange(nullptr));
    o.swapChain.store(nullptr);
    o.swapchainReady.store(false);
  }
  if (restoreWindow)
    restoreWindows(o);
}

} // namespace rubble::overlay
