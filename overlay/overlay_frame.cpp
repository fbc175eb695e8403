#include "overlay/overlay_frame.h"

#include "overlay/imgui_context.h"
#include "overlay/input_feed.h"
#include "overlay/page_calls.h"
#include "overlay/render_lock.h"
#include "overlay/universal_menu.h"

#include "mod/host/graphics.h"
#include "mod/host/window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace rubble::overlay {

namespace {

std::atomic<bool> g_frameFailed{false};

// What the pages said in this frame's refresh.
struct Refresh {
  bool anyWantsFrame = false;
  float overlayScale = 1.0f; // the scale of the host's own page
};

Refresh refreshPages(Overlay& o, host::SwapChain* swapChain, double elapsedMs) {
  for (const PageSlot& slot : o.slots) {
    const PageKind kind = slot.kind.load();
    if (slot.active.load() && (kind == PageKind::Own || kind == PageKind::V2))
      callOnPresent(slot, swapChain);
  }
  Refresh r;
  const int ownHandle = o.ownHandle.load();
  for (PageSlot& slot : o.slots) {
    if (!slot.active.load())
      continue;
    if (elapsedMs > 0)
      callOnOverlayFrame(slot, static_cast<float>(elapsedMs));
    slot.hotkey.store(callGetHotkey(slot));
    slot.scale = acceptedScale(callGetUiScale(slot));
    r.anyWantsFrame = callWantsFrame(slot) || r.anyWantsFrame;
    if (slot.kind.load() == PageKind::Own && slot.handle.load() == ownHandle)
      r.overlayScale = slot.scale;
  }
  return r;
}

// The view of the back buffer to draw into; null when this frame cannot be drawn.
host::RenderTargetView* frameView(Overlay& o, host::SwapChain* swapChain) {
  host::RenderTargetView* view = o.view.load();
  if (view != nullptr) {
    if (host::viewShowsBackBuffer(view, swapChain))
      return view;
    // A new swap chain at the address of the one the overlay was set up on: set up again.
    o.replaceSwapChain.store(true);
    return nullptr;
  }
  view = host::createBackBufferView(swapChain, o.device.load());
  if (view == nullptr) {
    // A buffer of another device: the same thing happened, the device went with the old swap chain.
    host::GraphicsDevice* device = host::d3d11DeviceOf(swapChain);
    if (device != o.device.load())
      o.replaceSwapChain.store(true);
    host::release(device);
    return nullptr;
  }
  o.view.store(view);
  return view;
}

void drawPages(Overlay& o, float width, float height, float overlayScale) {
  for (const PageSlot& slot : o.slots) {
    if (slot.active.load())
      callDrawHud(slot, o, width, height, slot.scale / overlayScale);
  }
  if (o.menuVisible.load())
    showUniversalMenu(o, overlayScale);
  for (const PageSlot& slot : o.slots) {
    if (slot.active.load() && slot.kind.load() == PageKind::V1 && slot.windowOpen.load())
      callDrawPageWindow(slot, o, slot.scale / overlayScale);
  }
}

void renderDrawData(Overlay& o, host::RenderTargetView* view) {
  host::DeviceContext* context = o.context.load();
  host::SavedRenderTargets saved = host::saveRenderTargets(context);
  host::bindRenderTarget(context, view);
  host::renderDrawData(ImGui::GetDrawData());
  host::restoreRenderTargets(context, saved);
}

void drawFrame(Overlay& o, host::SwapChain* swapChain, double step, bool uiOpen, float overlayScale, double t) {
  // The view is taken under the drawing lock: a release on another presenting thread waits for it.
  std::lock_guard guard(renderLock());
  host::RenderTargetView* view = frameView(o, swapChain);
  host::SwapChainInfo size;
  if (view == nullptr || !host::describeSwapChain(swapChain, size))
    return;
  ImGuiContextScope scope(o.imgui.load(), o.allocFn, o.freeFn, o.allocUserData);
  try {
    buildDrawData(o, FrameInputs{static_cast<float>(size.width), static_cast<float>(size.height), step, uiOpen,
                                 overlayScale, t});
    renderDrawData(o, view);
  } catch (...) {
    // Dear ImGui must end the frame it began, or the next one stops the process on an assertion.
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context != nullptr && context->WithinFrameScope) {
      ImGui::ErrorCheckEndFrameRecover(nullptr);
      ImGui::EndFrame();
    }
    overlayLogOnce(g_frameFailed, 0, "in-game overlay: an overlay frame failed - it was not drawn");
  }
}

} // namespace

void buildDrawData(Overlay& o, const FrameInputs& frame) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(frame.width, frame.height);
  io.DeltaTime = static_cast<float>(frame.step);
  io.FontGlobalScale = fontGlobalScale(frame.height, frame.overlayScale);
  io.MouseDrawCursor = frame.uiOpen;
  o.overlayScale.store(frame.overlayScale);

  // Keys held when the menu last closed were released where the menu could not see it.
  if (frame.uiOpen && !o.inputWasOpen)
    o.imguiInput.releaseAll(io);
  o.inputWasOpen = frame.uiOpen;
  feedInput(o, io, frame.now);

  host::newRendererFrame();
  ImGui::NewFrame();
  drawPages(o, frame.width, frame.height, frame.overlayScale);
  // A page that left a window or a push open must not stop the frame (or the game) on an assertion.
  ImGui::ErrorCheckEndFrameRecover(nullptr);
  ImGui::Render();
}

FrameClock frameClock(double lastFrameTime, double now) {
  if (lastFrameTime == 0)
    return FrameClock{1.0 / 60.0, 0.0};
  const double elapsed = now - lastFrameTime;
  return FrameClock{std::clamp(elapsed, 0.0001, 0.25), elapsed * 1000.0};
}

float fontGlobalScale(float height, float overlayScale) { return std::max(height / 1080.0f, 0.75f) * overlayScale; }

float acceptedScale(float scale) { return std::isfinite(scale) && scale > 0.2f && scale < 5.0f ? scale : 1.0f; }

void drawOverlayFrame(Overlay& o, host::SwapChain* swapChain) {
  const double t = now();
  const FrameClock clock = frameClock(o.lastFrameTime.load(), t);
  o.lastFrameTime.store(t);
  o.lastPresentTime.store(t);

  std::lock_guard registry(o.registryLock);
  const Refresh refresh = refreshPages(o, swapChain, clock.elapsedMs);
  const bool uiOpen = anyOverlayWindowOpen(o);
  if (!o.menuVisible.load())
    o.currentPage.store(-1);
  if (uiOpen) {
    host::releaseCursorClip();
  } else if (!refresh.anyWantsFrame) {
    // Nothing to show: no drawing, no render target touched, and the input goes nowhere.
    dropInput(o);
    o.inputWasOpen = false;
    return;
  }
  drawFrame(o, swapChain, clock.step, uiOpen, refresh.overlayScale, t);
}

} // namespace rubble::overlay
