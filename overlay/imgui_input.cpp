/*
 * Maps 1.87-style input calls onto Dear ImGui 1.86 state fields, and refuses any event that would
 * change a key, modifier or button a second time in one frame. beginFrame clears the per-frame
 * change flags, and each add call records what it changed. The wheel call refuses once any button
 * has changed this frame, and the character call refuses once any key has changed, so each waits
 * until after that change. setUpKeyMap must run first, so that io.KeyMap points at the same
 * KeysDown slots that addKeyEvent writes.
 */
#include "overlay/imgui_input.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace rubble::overlay {

namespace {

// Key 512 lands in KeysDown[0]; each slot is the 1.87 identifier minus this.
constexpr int kFirstKey = imkey::Tab;

// Where each of 1.86's named keys lives in io.KeysDown[].
struct NamedKey {
  int imgui186;
  int key187;
};

constexpr NamedKey kNamedKeys[] = {
    {ImGuiKey_Tab, imkey::Tab},           {ImGuiKey_LeftArrow, imkey::LeftArrow}, {ImGuiKey_RightArrow, imkey::RightArrow},
    {ImGuiKey_UpArrow, imkey::UpArrow},   {ImGuiKey_DownArrow, imkey::DownArrow}, {ImGuiKey_PageUp, imkey::PageUp},
    {ImGuiKey_PageDown, imkey::PageDown}, {ImGuiKey_Home, imkey::Home},           {ImGuiKey_End, imkey::End},
    {ImGuiKey_Insert, imkey::Insert},     {ImGuiKey_Delete, imkey::Delete},       {ImGuiKey_Backspace, imkey::Backspace},
    {ImGuiKey_Space, imkey::Space},       {ImGuiKey_Enter, imkey::Enter},         {ImGuiKey_Escape, imkey::Escape},
    {ImGuiKey_KeyPadEnter, imkey::Enter}, {ImGuiKey_A, imkey::A},                 {ImGuiKey_C, imkey::C},
    {ImGuiKey_V, imkey::V},               {ImGuiKey_X, imkey::X},                 {ImGuiKey_Y, imkey::Y},
    {ImGuiKey_Z, imkey::Z},
};

} // namespace

void ImGuiInput::setUpKeyMap(ImGuiIO& io) {
  for (const NamedKey& k : kNamedKeys)
    io.KeyMap[k.imgui186] = k.key187 - kFirstKey;
}

void ImGuiInput::beginFrame() {
  std::fill(std::begin(keyChanged_), std::end(keyChanged_), false);
  std::fill(std::begin(buttonChangedEach_), std::end(buttonChangedEach_), false);
  buttonChanged_ = false;
  keyChangedAny_ = false;
}

bool ImGuiInput::addKeyEvent(ImGuiIO& io, int key, bool down) {
  int slot = -1;
  bool* field = nullptr;
  if (key == imkey::ModCtrl) {
    slot = kKeyCount;
    field = &io.KeyCtrl;
  } else if (key == imkey::ModShift) {
    slot = kKeyCount + 1;
    field = &io.KeyShift;
  } else if (key == imkey::ModAlt) {
    slot = kKeyCount + 2;
    field = &io.KeyAlt;
  } else if (key >= kFirstKey && key < kFirstKey + kKeyCount) {
    slot = key - kFirstKey;
    field = &io.KeysDown[slot];
  }
  if (field == nullptr)
    return true; // a key 1.86 has no place for: nothing to wait for
  // A differing second change in the same frame is refused; repeating the current state is always
  // accepted.
  if (keyChanged_[slot] && *field != down)
    return false;
  if (*field != down) {
    keyChanged_[slot] = true;
    keyChangedAny_ = true;
  }
  *field = down;
  return true;
}

bool ImGuiInput::addMouseButtonEvent(ImGuiIO& io, int button, bool down) {
  if (button < 0 || button > 2)
    return true;
  // An unchanged state is accepted even after a change this frame, since it writes nothing.
  if (io.MouseDown[button] == down)
    return true;
  if (buttonChangedEach_[button])
    return false;
  buttonChangedEach_[button] = true;
  buttonChanged_ = true;
  io.MouseDown[button] = down;
  return true;
}

bool ImGuiInput::addMouseWheelEvent(ImGuiIO& io, float x, float y) {
  // After any button change the wheel waits, so it lands in the frame after the click, not with
  // it.
  if (buttonChanged_)
    return false;
  io.MouseWheelH += x;
  io.MouseWheel += y;
  return true;
}

bool ImGuiInput::addInputCharacterUTF16(ImGuiIO& io, char16_t unit) {
  // Text typed after a key change (Backspace, then letters) must reach the widget after it.
  if (keyChangedAny_)
    return false;
  io.AddInputCharacterUTF16(static_cast<ImWchar16>(unit));
  return true;
}

void ImGuiInput::addMousePosEvent(ImGuiIO& io, float x, float y) { io.MousePos = ImVec2(x, y); }

void ImGuiInput::releaseAll(ImGuiIO& io) {
  // The modifier and mouse-button fields are reset explicitly after the key clear.
  io.ClearInputKeys();
  io.KeyCtrl = io.KeyShift = io.KeyAlt = io.KeySuper = false;
  std::fill(std::begin(io.MouseDown), std::end(io.MouseDown), false);
}

} // namespace rubble::overlay
