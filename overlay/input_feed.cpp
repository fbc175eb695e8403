#include "overlay/input_feed.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace rubble::overlay {

namespace {

// Raw mouse movement moves the menu's pointer only once the Windows cursor has stood still this long.
constexpr double kAbsoluteQuietSeconds = 0.15;
// What the last frame held back and the new events together; more are dropped.
constexpr std::size_t kMaxHeldBack = 2 * InputQueue::kCapacity;

void moveToAbsolute(Overlay& o, float x, float y, double now) {
  const int ix = static_cast<int>(x);
  const int iy = static_cast<int>(y);
  // A jitter of one pixel is not a move: the game's own re-centring can land one pixel off.
  if (!o.lastAbsoluteKnown || std::abs(ix - o.lastAbsoluteX) > 1 || std::abs(iy - o.lastAbsoluteY) > 1) {
    o.virtualX = x;
    o.virtualY = y;
    o.lastAbsoluteMoveTime = now;
  }
  o.lastAbsoluteKnown = true;
  o.lastAbsoluteX = ix;
  o.lastAbsoluteY = iy;
}

void moveByDelta(Overlay& o, const ImGuiIO& io, float dx, float dy, double now) {
  if (now - o.lastAbsoluteMoveTime <= kAbsoluteQuietSeconds)
    return;
  o.virtualX = std::clamp(o.virtualX + dx, 0.0f, std::max(io.DisplaySize.x - 1.0f, 1.0f));
  o.virtualY = std::clamp(o.virtualY + dy, 0.0f, std::max(io.DisplaySize.y - 1.0f, 1.0f));
}

bool addKey(ImGuiInput& in, ImGuiIO& io, int key, bool down) {
  int modifier = 0;
  if (key == imkey::LeftCtrl || key == imkey::RightCtrl)
    modifier = imkey::ModCtrl;
  else if (key == imkey::LeftShift || key == imkey::RightShift)
    modifier = imkey::ModShift;
  else if (key == imkey::LeftAlt)
    modifier = imkey::ModAlt;
  // Both or neither: a modifier must not go down without its key because the key had to wait.
  if (!in.addKeyEvent(io, key, down))
    return false;
  if (modifier != 0)
    in.addKeyEvent(io, modifier, down);
  return true;
}

// Feeds one event; false when this frame cannot take it and it must wait for the next.
bool feedOne(Overlay& o, ImGuiIO& io, const InputEvent& e, double now) {
  ImGuiInput& in = o.imguiInput;
  switch (e.kind) {
  case InputKind::MousePosition:
    if (!in.mayMoveMouse())
      return false;
    moveToAbsolute(o, e.x, e.y, now);
    return true;
  case InputKind::MouseDelta:
    if (!in.mayMoveMouse())
      return false;
    moveByDelta(o, io, e.x, e.y, now);
    return true;
  case InputKind::MouseButton:
    // Later moves wait for the next frame, so the button acts where the pointer is now.
    return in.addMouseButtonEvent(io, e.code, e.down);
  case InputKind::Wheel:
    return in.addMouseWheelEvent(io, 0.0f, e.y);
  case InputKind::Key:
    return addKey(in, io, e.code, e.down);
  case InputKind::Character:
    return in.addInputCharacterUTF16(io, static_cast<char16_t>(e.code));
  case InputKind::FocusLost:
    in.releaseAll(io);
    return true;
  }
  return true;
}

} // namespace

void feedInput(Overlay& o, ImGuiIO& io, double now) {
  o.input.takeAll(o.frameEvents);
  std::vector<InputEvent>& held = o.pendingEvents;
  if (held.capacity() < kMaxHeldBack)
    held.reserve(kMaxHeldBack);
  const std::size_t room = kMaxHeldBack > held.size() ? kMaxHeldBack - held.size() : 0;
  held.insert(held.end(), o.frameEvents.begin(), o.frameEvents.begin() + std::min(room, o.frameEvents.size()));
  o.imguiInput.beginFrame();
  std::size_t fed = 0;
  while (fed < held.size() && feedOne(o, io, held[fed], now))
    ++fed;
  held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(fed));
  o.imguiInput.addMousePosEvent(io, o.virtualX, o.virtualY);
}

void dropInput(Overlay& o) {
  o.input.clear();
  o.pendingEvents.clear();
}

} // namespace rubble::overlay
