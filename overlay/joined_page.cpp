#include "overlay/joined_page.h"

#include "overlay/imgui_context.h"
#include "overlay/render_lock.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace rubble::overlay {

namespace {

std::atomic<bool> g_forwarderFailed{false};

const OwnPageConfig& own() { return overlay().config; }

void noteFailure() {
  overlayLogOnce(g_forwarderFailed, 0, "in-game overlay: this mod's page failed inside another mod's overlay");
}

// The host calls these from its render thread through a C table: nothing may escape them.
template <typename Result, typename Call>
Result guarded(Result fallback, Call&& call) {
  try {
    return call();
  } catch (...) {
    noteFailure();
    return fallback;
  }
}

int forwardGetHotkey(void*) {
  return guarded(0, [] { return own().GetHotkey != nullptr ? own().GetHotkey(own().userData) : 0; });
}

float forwardGetUiScale(void*) {
  return guarded(1.0f, [] { return own().GetUiScale != nullptr ? own().GetUiScale(own().userData) : 1.0f; });
}

bool forwardWantsFrame(void*) {
  return guarded(false, [] { return own().WantsFrame != nullptr && own().WantsFrame(own().userData); });
}

void forwardOnOverlayFrame(void*, float elapsedMilliseconds) {
  guarded(0, [&] {
    if (own().OnOverlayFrame != nullptr)
      own().OnOverlayFrame(own().userData, elapsedMilliseconds);
    return 0;
  });
}

void forwardOnPresent(void*, host::SwapChain* swapChain) {
  guarded(0, [&] {
    if (own().OnPresent != nullptr)
      own().OnPresent(own().userData, swapChain);
    return 0;
  });
}

void forwardOnResizeBuffers(void*, host::SwapChain* swapChain) {
  guarded(0, [&] {
    if (own().OnResizeBuffers != nullptr)
      own().OnResizeBuffers(own().userData, swapChain);
    return 0;
  });
}

// Drawing happens in the host's context: this module's Dear ImGui is switched to it for the call,
// under this module's drawing lock, so its own tab in the loader never draws at the same time.
template <typename Draw>
void drawInHostContext(ImGuiContext* context, ImGuiAllocFn allocFn, ImGuiFreeFn freeFn, void* allocUserData,
                       Draw&& draw) {
  if (context == nullptr)
    return;
  guarded(0, [&] {
    std::lock_guard guard(renderLock());
    ImGuiContextScope scope(context, allocFn, freeFn, allocUserData);
    draw();
    return 0;
  });
}

void forwardDrawHud(void*, ImGuiContext* context, ImGuiAllocFn allocFn, ImGuiFreeFn freeFn, void* allocUserData,
                    float width, float height, float scaleRatio) {
  if (own().DrawHud == nullptr)
    return;
  drawInHostContext(context, allocFn, freeFn, allocUserData,
                    [&] { own().DrawHud(own().userData, width, height, scaleRatio); });
}

void forwardDrawPage(void*, ImGuiContext* context, ImGuiAllocFn allocFn, ImGuiFreeFn freeFn, void* allocUserData,
                     float scale) {
  if (own().DrawPage == nullptr)
    return;
  drawInHostContext(context, allocFn, freeFn, allocUserData, [&] { own().DrawPage(own().userData, scale); });
}

// Under an older host the page has no place in a menu: it draws a window of its own. True while
// the window stays open.
bool drawOwnPageWindow(float scale) {
  const char* name = own().name != nullptr ? own().name : "Korvex";
  const char* id = own().id != nullptr ? own().id : "?";
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowSize(ImVec2(std::min(scale * 900.0f, 0.9f * io.DisplaySize.x),
                                  std::min(scale * 680.0f, 0.85f * io.DisplaySize.y)),
                           ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f), ImGuiCond_FirstUseEver,
                          ImVec2(0.5f, 0.5f));
  char title[192];
  std::snprintf(title, sizeof title, "%s  -  Pellidor###Korvex_%s", name, id);
  bool open = true;
  if (ImGui::Begin(title, &open, ImGuiWindowFlags_NoCollapse)) {
    ImGui::SetWindowFontScale(scale);
    own().DrawPage(own().userData, scale);
  }
  ImGui::End();
  return open;
}

void forwardDrawPageWindow(void*, ImGuiContext* context, ImGuiAllocFn allocFn, ImGuiFreeFn freeFn,
                           void* allocUserData, float scale) {
  if (own().DrawPage == nullptr || context == nullptr)
    return;
  bool open = true;
  drawInHostContext(context, allocFn, freeFn, allocUserData, [&] { open = drawOwnPageWindow(scale); });
  if (open)
    return;
  // Closed with its close button: the host keeps the open state.
  Overlay& o = overlay();
  if (const OverlayApi* host = o.hostApiV1.load(); host != nullptr && host->SetPageOpen != nullptr)
    host->SetPageOpen(o.hostHandle.load(), 0);
}

// What both descriptors carry: the texts and forwarders of the own configuration, userData null.
template <typename Descriptor>
void fillCommon(Descriptor& d, const OwnPageConfig& config) {
  d = Descriptor{};
  d.size = sizeof(Descriptor);
  d.id = config.id;
  d.name = config.name;
  d.GetHotkey = &forwardGetHotkey;
  d.GetUiScale = &forwardGetUiScale;
  d.WantsFrame = &forwardWantsFrame;
  d.DrawHud = &forwardDrawHud;
  d.OnOverlayFrame = &forwardOnOverlayFrame;
}

} // namespace

void fillJoinedDescV2(Overlay& o) {
  PageDescV2& d = o.joinedDescV2;
  fillCommon(d, o.config);
  d.version = o.config.version;
  d.folder = o.config.folder;
  d.DrawPage = &forwardDrawPage;
  d.OnPresent = &forwardOnPresent;
  d.OnResizeBuffers = &forwardOnResizeBuffers;
}

void fillJoinedDescV1(Overlay& o) {
  fillCommon(o.joinedDescV1, o.config);
  o.joinedDescV1.DrawPageWindow = &forwardDrawPageWindow;
}

} // namespace rubble::overlay
