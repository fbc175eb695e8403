#include "overlay/page_calls.h"

namespace rubble::overlay {

namespace {

ImGuiContext* context(const Overlay& o) { return o.imgui.load(); }

} // namespace

void callOnPresent(const PageSlot& slot, host::SwapChain* swapChain) {
  if (slot.kind.load() == PageKind::Own && slot.own.OnPresent != nullptr)
    slot.own.OnPresent(slot.own.userData, swapChain);
  else if (slot.kind.load() == PageKind::V2 && slot.v2.OnPresent != nullptr)
    slot.v2.OnPresent(slot.v2.userData, swapChain);
}

void callOnResizeBuffers(const PageSlot& slot, host::SwapChain* swapChain) {
  if (slot.kind.load() == PageKind::Own && slot.own.OnResizeBuffers != nullptr)
    slot.own.OnResizeBuffers(slot.own.userData, swapChain);
  else if (slot.kind.load() == PageKind::V2 && slot.v2.OnResizeBuffers != nullptr)
    slot.v2.OnResizeBuffers(slot.v2.userData, swapChain);
}

void callOnOverlayFrame(const PageSlot& slot, float elapsedMilliseconds) {
  switch (slot.kind.load()) {
  case PageKind::Own:
    if (slot.own.OnOverlayFrame != nullptr)
      slot.own.OnOverlayFrame(slot.own.userData, elapsedMilliseconds);
    return;
  case PageKind::V1:
    if (slot.v1.OnOverlayFrame != nullptr)
      slot.v1.OnOverlayFrame(slot.v1.userData, elapsedMilliseconds);
    return;
  case PageKind::V2:
    if (slot.v2.OnOverlayFrame != nullptr)
      slot.v2.OnOverlayFrame(slot.v2.userData, elapsedMilliseconds);
    return;
  }
}

int callGetHotkey(const PageSlot& slot) {
  switch (slot.kind.load()) {
  case PageKind::Own:
    return slot.own.GetHotkey != nullptr ? slot.own.GetHotkey(slot.own.userData) : 0;
  case PageKind::V1:
    return slot.v1.GetHotkey != nullptr ? slot.v1.GetHotkey(slot.v1.userData) : 0;
  case PageKind::V2:
    return slot.v2.GetHotkey != nullptr ? slot.v2.GetHotkey(slot.v2.userData) : 0;
  }
  return 0;
}

float callGetUiScale(const PageSlot& slot) {
  switch (slot.kind.load()) {
  case PageKind::Own:
    return slot.own.GetUiScale != nullptr ? slot.own.GetUiScale(slot.own.userData) : 1.0f;
  case PageKind::V1:
    return slot.v1.GetUiScale != nullptr ? slot.v1.GetUiScale(slot.v1.userData) : 1.0f;
  case PageKind::V2:
    return slot.v2.GetUiScale != nullptr ? slot.v2.GetUiScale(slot.v2.userData) : 1.0f;
  }
  return 1.0f;
}

bool callWantsFrame(const PageSlot& slot) {
  switch (slot.kind.load()) {
  case PageKind::Own:
    return slot.own.WantsFrame != nullptr && slot.own.WantsFrame(slot.own.userData);
  case PageKind::V1:
    return slot.v1.WantsFrame != nullptr && slot.v1.WantsFrame(slot.v1.userData);
  case PageKind::V2:
    return slot.v2.WantsFrame != nullptr && slot.v2.WantsFrame(slot.v2.userData);
  }
  return false;
}

void callDrawHud(const PageSlot& slot, const Overlay& o, float width, float height, float scaleRatio) {
  switch (slot.kind.load()) {
  case PageKind::Own:
    if (slot.own.DrawHud != nullptr)
      slot.own.DrawHud(slot.own.userData, width, height, scaleRatio);
    return;
  case PageKind::V1:
    if (slot.v1.DrawHud != nullptr)
      slot.v1.DrawHud(slot.v1.userData, context(o), o.allocFn, o.freeFn, o.allocUserData, width, height, scaleRatio);
    return;
  case PageKind::V2:
    if (slot.v2.DrawHud != nullptr)
      slot.v2.DrawHud(slot.v2.userData, context(o), o.allocFn, o.freeFn, o.allocUserData, width, height, scaleRatio);
    return;
  }
}

void callDrawPage(const PageSlot& slot, const Overlay& o, float scale) {
  if (slot.kind.load() == PageKind::Own && slot.own.DrawPage != nullptr)
    slot.own.DrawPage(slot.own.userData, scale);
  else if (slot.kind.load() == PageKind::V2 && slot.v2.DrawPage != nullptr)
    slot.v2.DrawPage(slot.v2.userData, context(o), o.allocFn, o.freeFn, o.allocUserData, scale);
}

void callDrawPageWindow(const PageSlot& slot, const Overlay& o, float scale) {
  if (slot.kind.load() == PageKind::V1 && slot.v1.DrawPageWindow != nullptr)
    slot.v1.DrawPageWindow(slot.v1.userData, context(o), o.allocFn, o.freeFn, o.allocUserData, scale);
}

} // namespace rubble::overlay
