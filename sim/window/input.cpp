/*
 * Turns scripted user actions into posted window messages. Two key-state tables are kept: g_script
 * changes at once with each call, while g_retrieved changes only as noteMessageRetrieved sees key
 * messages taken from a queue. Mouse calls read or move the shared cursor and pack client
 * coordinates into lParam. Raw-input calls build a header followed by a payload, store the bytes
 * for get_raw_input_data and post a WM_INPUT that carries the handle. Results report input checks
 * and post_message success, and calls made of several posts stop at the first failure.
 */
#include "sim/window/input.h"

#include "sim/window/internal.h"
#include "sim/window/window.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

namespace sim::window {

namespace {

// Zero and values of 256 or more are rejected, which keeps every index into the 256-entry table in
// range.
bool validKey(int vk) { return vk > 0 && vk < 256; }
bool isAlt(int vk) { return vk == VK_MENU || vk == VK_LMENU || vk == VK_RMENU; }
bool isShift(int vk) { return vk == VK_SHIFT || vk == VK_LSHIFT || vk == VK_RSHIFT; }
bool isControl(int vk) { return vk == VK_CONTROL || vk == VK_LCONTROL || vk == VK_RCONTROL; }

// Which keys are down. Two of them exist, as on Windows: the keyboard as the script left it, and
// the keyboard as of the key messages the window thread has taken from its queue so far (what
// character translation sees, however far the script has moved on).
class KeyState {
public:
  bool down(int vk) const { return validKey(vk) && keys_[static_cast<std::size_t>(vk)].load(); }

  // The generic modifier key follows its left and right keys, as GetKeyState(VK_SHIFT) does.
  void set(int vk, bool isDown) {
    setOne(vk, isDown);
    if (isAlt(vk))
      setOne(VK_MENU, down(VK_LMENU) || down(VK_RMENU) || (vk == VK_MENU && isDown));
    if (isShift(vk))
      setOne(VK_SHIFT, down(VK_LSHIFT) || down(VK_RSHIFT) || (vk == VK_SHIFT && isDown));
    if (isControl(vk))
      setOne(VK_CONTROL, down(VK_LCONTROL) || down(VK_RCONTROL) || (vk == VK_CONTROL && isDown));
  }

  void reset() {
    for (auto& key : keys_)
      key.store(false);
  }

private:
  void setOne(int vk, bool isDown) {
    if (validKey(vk))
      keys_[static_cast<std::size_t>(vk)].store(isDown);
  }
  // Each key is its own atomic, so other threads can read the state without a lock.
  std::array<std::atomic<bool>, 256> keys_{};
};

KeyState g_script;
KeyState g_retrieved;

// This is the generic Alt key, so either left or right Alt counts.
bool altHeld() { return g_script.down(VK_MENU); }

// Reads the script's state, so a button set just before this call is already included.
WPARAM heldFlags() {
  WPARAM flags = 0;
  if (key_is_down(VK_LBUTTON))
    flags |= MK_LBUTTON;
  if (key_is_down(VK_RBUTTON))
    flags |= MK_RBUTTON;
  if (key_is_down(VK_MBUTTON))
    flags |= MK_MBUTTON;
  if (key_is_down(VK_SHIFT))
    flags |= MK_SHIFT;
  if (key_is_down(VK_CONTROL))
    flags |= MK_CONTROL;
  return flags;
}

LPARAM packPoint(int x, int y) {
  // Each coordinate keeps only its low 16 bits, so negative values survive as signed words.
  // Example: (-5, 10) packs to 0x000AFFFB.
  return static_cast<LPARAM>((static_cast<std::uint32_t>(y) & 0xFFFF) << 16 | (static_cast<std::uint32_t>(x) & 0xFFFF));
}

// The cursor position in the window's client coordinates.
bool cursorInClient(HWND window, POINT& client) {
  POINT origin{};
  // If the window is unknown, the call fails here, before postButton changes any button state.
  if (!client_to_screen(window, &origin))
    return false;
  get_cursor_pos(&client);
  client.x -= origin.x;
  client.y -= origin.y;
  return true;
}

struct ButtonMessages {
  int virtualKey;
  UINT down, up, doubleClick;
};

constexpr ButtonMessages kButtons[3] = {
    {VK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
    {VK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
    {VK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK},
};

bool postButton(HWND window, int button, UINT message, bool down) {
  if (button < 0 || button > 2)
    return false;
  POINT p{};
  if (!cursorInClient(window, p))
    return false;
  // The state is set before heldFlags is read, so a down message includes its own button and an up
  // message leaves it out.
  g_script.set(kButtons[button].virtualKey, down);
  return post_message(window, message, heldFlags(), packPoint(p.x, p.y));
}

// Stores header + payload + `trailingBytes` zero bytes as one raw input event and posts its WM_INPUT.
bool postRaw(HWND window, std::uint32_t type, const void* payload, std::size_t payloadBytes,
             std::size_t trailingBytes = 0) {
  if (!is_window(window))
    return false;
  RAWINPUTHEADER header;
  header.dwType = type;
  // Example: a mouse event is 24 + 24 = 48 bytes, the size of RAWINPUT. An 8-byte HID report is 24
  // + 8 + 8 = 40 bytes.
  header.dwSize = static_cast<std::uint32_t>(sizeof(RAWINPUTHEADER) + payloadBytes + trailingBytes);
  header.hDevice = reinterpret_cast<void*>(std::uintptr_t{0x1000} + type);
  std::vector<std::uint8_t> bytes(header.dwSize, 0);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, payload, payloadBytes);
  const HRAWINPUT handle = internal::storeRawInput(window, std::move(bytes));
  if (post_message(window, WM_INPUT, 0, reinterpret_cast<LPARAM>(handle)))
    return true;
  // When the post fails, no message will ever release the record, so it is released here.
  internal::releaseRawInput(handle);
  return false;
}

bool postRawMouse(HWND window, std::uint16_t flags, int x, int y) {
  RAWMOUSE mouse;
  mouse.usFlags = flags;
  mouse.lLastX = x;
  mouse.lLastY = y;
  return postRaw(window, RIM_TYPEMOUSE, &mouse, sizeof mouse);
}

} // namespace

namespace internal {

void noteMessageRetrieved(const MSG& message) {
  switch (message.message) {
  case WM_KEYDOWN:
  case WM_SYSKEYDOWN:
    // wParam carries the virtual key. Values out of range are ignored by set.
    g_retrieved.set(static_cast<int>(message.wParam), true);
    break;
  case WM_KEYUP:
  case WM_SYSKEYUP:
    g_retrieved.set(static_cast<int>(message.wParam), false);
    break;
  default:
    break;
  }
}

bool keyDownAtRetrieval(int virtualKey) { return g_retrieved.down(virtualKey); }

} // namespace internal

bool key_is_down(int virtualKey) { return g_script.down(virtualKey); }

bool key_down(HWND window, int virtualKey) {
  if (!validKey(virtualKey) || !is_window(window))
    return false;
  // wasDown is read before the key is set, so pressing a key that is already down yields the
  // repeat bit.
  const bool wasDown = key_is_down(virtualKey);
  g_script.set(virtualKey, true);
  const bool alt = altHeld();
  // The repeat count in the low word is 1.
  LPARAM lParam = 1;
  if (alt)
    lParam |= KF_ALTDOWN_BIT;
  if (wasDown)
    lParam |= KF_REPEAT_BIT;
  // Alt is read after the key is set, so pressing Alt itself already counts as Alt held and gives
  // WM_SYSKEYDOWN with bit 29.
  const UINT message = (alt || virtualKey == VK_F10) ? WM_SYSKEYDOWN : WM_KEYDOWN;
  return post_message(window, message, static_cast<WPARAM>(virtualKey), lParam);
}

bool key_up(HWND window, int virtualKey) {
  if (!validKey(virtualKey) || !is_window(window))
    return false;
  // This is captured because altHeld may be false once the key is released. Example: releasing the
  // only Alt held still yields WM_SYSKEYUP, but without bit 29.
  const bool releasingAlt = isAlt(virtualKey);
  g_script.set(virtualKey, false);
  const bool alt = altHeld();
  LPARAM lParam = 1 | KF_REPEAT_BIT | KF_UP_BIT;
  if (alt)
    lParam |= KF_ALTDOWN_BIT;
  const UINT message = (alt || releasingAlt || virtualKey == VK_F10) ? WM_SYSKEYUP : WM_KEYUP;
  return post_message(window, message, static_cast<WPARAM>(virtualKey), lParam);
}

// key_up runs only when key_down succeeded.
bool key_press(HWND window, int virtualKey) { return key_down(window, virtualKey) && key_up(window, virtualKey); }

bool type_text(HWND window, std::u16string_view text) {
  if (!is_window(window))
    return false;
  for (char16_t c : text) {
    // lParam holds a repeat count of 1. Characters posted before a failed post stay queued.
    if (!post_message(window, WM_CHAR, c, 1))
      return false;
  }
  return true;
}

bool mouse_move(HWND window, int x, int y) {
  POINT origin{};
  if (!client_to_screen(window, &origin))
    return false;
  // set_cursor_pos clamps the point into the confinement, so the position is read back and the
  // message reports where the cursor actually ended. Example: with a 1280-wide confined client, an
  // x of 2000 is reported as 1279.
  set_cursor_pos(origin.x + x, origin.y + y);
  POINT p{};
  cursorInClient(window, p);
  return post_message(window, WM_MOUSEMOVE, heldFlags(), packPoint(p.x, p.y));
}

bool mouse_button(HWND window, int button, bool down) {
  if (button < 0 || button > 2)
    return false;
  return postButton(window, button, down ? kButtons[button].down : kButtons[button].up, down);
}

bool mouse_double_click(HWND window, int button) {
  if (button < 0 || button > 2)
    return false;
  const ButtonMessages& m = kButtons[button];
  return postButton(window, button, m.down, true) && postButton(window, button, m.up, false) &&
         postButton(window, button, m.doubleClick, true) && postButton(window, button, m.up, false);
}

bool mouse_wheel(HWND window, int delta) {
  if (!is_window(window))
    return false;
  POINT screen{};
  get_cursor_pos(&screen);
  // Casting to uint16 keeps the two's complement bits: -120 becomes 0xFF88 in the high word.
  // lParam carries screen coordinates, not client ones.
  const WPARAM wParam = (static_cast<WPARAM>(static_cast<std::uint16_t>(delta)) << 16) | heldFlags();
  return post_message(window, WM_MOUSEWHEEL, wParam, packPoint(screen.x, screen.y));
}

bool raw_mouse_move(HWND window, int dx, int dy) { return postRawMouse(window, MOUSE_MOVE_RELATIVE, dx, dy); }

bool raw_mouse_absolute(HWND window, int x, int y) { return postRawMouse(window, MOUSE_MOVE_ABSOLUTE, x, y); }

bool raw_keyboard(HWND window, int virtualKey, bool down) {
  RAWKEYBOARD keyboard;
  keyboard.VKey = static_cast<std::uint16_t>(virtualKey);
  keyboard.Flags = down ? 0 : 1; // RI_KEY_BREAK
  keyboard.Message = down ? WM_KEYDOWN : WM_KEYUP;
  return postRaw(window, RIM_TYPEKEYBOARD, &keyboard, sizeof keyboard);
}

bool raw_hid(HWND window, std::uint32_t reportBytes) {
  // These two words fill dwSizeHid and dwCount of RAWHID, and reportBytes zero bytes follow them
  // as the report.
  const std::uint32_t sizeAndCount[2] = {reportBytes, 1};
  return postRaw(window, RIM_TYPEHID, sizeAndCount, sizeof sizeAndCount, reportBytes);
}

bool alt_tab_away(HWND window) {
  if (!key_down(window, VK_MENU))
    return false;
  // The release happens in the program switched to; this keyboard state is the whole system's.
  g_script.set(VK_MENU, false);
  return post_message(window, WM_ACTIVATE, WA_INACTIVE, 0) && post_message(window, WM_KILLFOCUS, 0, 0);
}

bool alt_tab_back(HWND window) {
  return post_message(window, WM_ACTIVATE, WA_ACTIVE, 0) && post_message(window, WM_SETFOCUS, 0, 0);
}

void reset_input_state() {
  // Both tables are cleared, so the script view and the retrieval view start from the same empty
  // keyboard.
  g_script.reset();
  g_retrieved.reset();
}

} // namespace sim::window
