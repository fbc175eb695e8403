#include "overlay/page_calls.h"

#include <type_traits>

namespace rubble::overlay {

namespace {

// Runs `call` on the slot's copy of its kind's record. The three records name their common
// callbacks alike, so one generic call serves every kind.
template <typename Call>
auto withRecord(const PageSlot& slot, Call&& call) {
  switch (slot.kind.load()) {
  case PageKind::Own:
    return call(slot.own);
  case PageKind::V1:
    return call(slot.v1);
  case PageKind::V2:
    break;
  }
  return call(slot.v2);
}

template <typename Record>
constexpr bool isOwn = std::is_same_v<Record, OwnPageConfig>;

} // namespace

void callOnPresent(const PageSlot& slot, host::SwapChain* swapChain) {
  withRecord(slot, [&](const auto& r) {
    if constexpr (requires { r.OnPresent; }) {
      if (r.OnPresent != nullptr)
        r.OnPresent(r.userData, swapChain);
    }
  });
}

void callOnResizeBuffers(const PageSlot& slot, host::SwapChain* swapChain) {
  withRecord(slot, [&](const auto& r) {
    if constexpr (requires { r.OnResizeBuffers; }) {
      if (r.OnResizeBuffers != nullptr)
        r.OnResizeBuffers(r.userData, swapChain);
    }
  });
}

void callOnOverlayFrame(const PageSlot& slot, float elapsedMilliseconds) {
  withRecord(slot, [&](const auto& r) {
    if (r.OnOverlayFrame != nullptr)
      r.OnOverlayFrame(r.userData, elapsedMilliseconds);
  });
}

int callGetHotkey(const PageSlot& slot) {
  return withRecord(slot, [](const auto& r) { return r.GetHotkey != nullptr ? r.GetHotkey(r.userData) : 0; });
}

float callGetUiScale(const PageSlot& slot) {
  return withRecord(slot, [](const auto& r) { return r.GetUiScale != nullptr ? r.GetUiScale(r.userData) : 1.0f; });
}

bool callWantsFrame(const PageSlot& slot) {
  return withRecord(slot, [](const auto& r) { return r.WantsFrame != nullptr && r.WantsFrame(r.userData); });
}

// The own page draws with this module's Dear ImGui already in the overlay's context; a sibling's
// page is handed the context and its allocator to switch its own copy to.
void callDrawHud(const PageSlot& slot, const Overlay& o, float width, float height, float scaleRatio) {
  withRecord(slot, [&](const auto& r) {
    if (r.DrawHud == nullptr)
      return;
    if constexpr (isOwn<std::decay_t<decltype(r)>>)
      r.DrawHud(r.userData, width, height, scaleRatio);
    else
      r.DrawHud(r.userData, o.imgui.load(), o.allocFn, o.freeFn, o.allocUserData, width, height, scaleRatio);
  });
}

void callDrawPage(const PageSlot& slot, const Overlay& o, float scale) {
  withRecord(slot, [&](const auto& r) {
    if constexpr (requires { r.DrawPage; }) {
      if (r.DrawPage == nullptr)
        return;
      if constexpr (isOwn<std::decay_t<decltype(r)>>)
        r.DrawPage(r.userData, scale);
      else
        r.DrawPage(r.userData, o.imgui.load(), o.allocFn, o.freeFn, o.allocUserData, scale);
    }
  });
}

void callDrawPageWindow(const PageSlot& slot, const Overlay& o, float scale) {
  withRecord(slot, [&](const auto& r) {
    if constexpr (requires { r.DrawPageWindow; }) {
      if (r.DrawPageWindow != nullptr)
        r.DrawPageWindow(r.userData, o.imgui.load(), o.allocFn, o.freeFn, o.allocUserData, scale);
    }
  });
}

} // namespace rubble::overlay
