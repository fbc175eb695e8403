#pragma once
// The window system's value types and its public constants: message numbers, virtual-key codes
// and the bits of key and mouse message parameters, at the values every Windows program knows.

#include <cstddef>
#include <cstdint>

// A window handle. Never dereferenced: it names a window in the window table, so a handle of a
// destroyed window is simply unknown, as on Windows. The mod's host seam names the same type.
struct NativeWindow;

namespace sim::window {

using HWND = ::NativeWindow*;
using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

struct RECT {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const RECT&) const = default;
};

struct POINT {
  std::int32_t x = 0, y = 0;
  bool operator==(const POINT&) const = default;
};

// Window messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_INPUT = 0x00FF;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCHAR = 0x0106;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
constexpr UINT WM_MBUTTONDOWN = 0x0207;
constexpr UINT WM_MBUTTONUP = 0x0208;
constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
constexpr UINT WM_MOUSEWHEEL = 0x020A;

// WM_ACTIVATE's wParam (low word): the window lost or gained activation.
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;

// Window long-pointer slots.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_USERDATA = -21;

// Key message lParam: repeat count in bits 0-15, scan code in 16-23, then these flags.
constexpr LPARAM KF_EXTENDED_BIT = LPARAM{1} << 24;
constexpr LPARAM KF_ALTDOWN_BIT = LPARAM{1} << 29;  // context code: Alt is held
constexpr LPARAM KF_REPEAT_BIT = LPARAM{1} << 30;   // previous key state: it was down already
constexpr LPARAM KF_UP_BIT = LPARAM{1} << 31;       // transition state: being released

// Mouse message wParam: keys and buttons held.
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr int WHEEL_DELTA = 120;

// Virtual-key codes. Letters and digits are their ASCII capitals ('A' = 0x41, '0' = 0x30).
constexpr int VK_LBUTTON = 0x01;
constexpr int VK_RBUTTON = 0x02;
constexpr int VK_MBUTTON = 0x04;
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;
constexpr int VK_NEXT = 0x22;
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_INSERT = 0x2D;
constexpr int VK_DELETE = 0x2E;
constexpr int VK_NUMPAD0 = 0x60;
constexpr int VK_F1 = 0x70;
constexpr int VK_F4 = 0x73;
constexpr int VK_F6 = 0x75;
constexpr int VK_F10 = 0x79;
constexpr int VK_F24 = 0x87;
constexpr int VK_LSHIFT = 0xA0;
constexpr int VK_RSHIFT = 0xA1;
constexpr int VK_LCONTROL = 0xA2;
constexpr int VK_RCONTROL = 0xA3;
constexpr int VK_LMENU = 0xA4;
constexpr int VK_RMENU = 0xA5;

// Raw input.
using HRAWINPUT = ::NativeWindow*; // a handle of its own kind, never dereferenced either
constexpr UINT RID_INPUT = 0x10000003;
constexpr UINT RID_HEADER = 0x10000005;
constexpr std::uint32_t RIM_TYPEMOUSE = 0;
constexpr std::uint32_t RIM_TYPEKEYBOARD = 1;
constexpr std::uint32_t RIM_TYPEHID = 2;
constexpr std::uint16_t MOUSE_MOVE_RELATIVE = 0x00;
constexpr std::uint16_t MOUSE_MOVE_ABSOLUTE = 0x01;

// The layouts GetRawInputData hands out (64-bit).
struct RAWINPUTHEADER {
  std::uint32_t dwType = 0;
  std::uint32_t dwSize = 0;
  void* hDevice = nullptr;
  WPARAM wParam = 0;
};

struct RAWMOUSE {
  std::uint16_t usFlags = 0;
  std::uint16_t padding = 0; // the button union is 4-byte aligned
  std::uint16_t usButtonFlags = 0;
  std::uint16_t usButtonData = 0;
  std::uint32_t ulRawButtons = 0;
  std::int32_t lLastX = 0;
  std::int32_t lLastY = 0;
  std::uint32_t ulExtraInformation = 0;
};

struct RAWKEYBOARD {
  std::uint16_t MakeCode = 0;
  std::uint16_t Flags = 0;
  std::uint16_t Reserved = 0;
  std::uint16_t VKey = 0;
  std::uint32_t Message = 0;
  std::uint32_t ExtraInformation = 0;
};

struct RAWHID {
  std::uint32_t dwSizeHid = 0;
  std::uint32_t dwCount = 0;
  std::uint8_t bRawData[1] = {};
};

struct RAWINPUT {
  RAWINPUTHEADER header;
  union {
    RAWMOUSE mouse;
    RAWKEYBOARD keyboard;
    RAWHID hid;
  } data{};
};

static_assert(sizeof(RAWINPUTHEADER) == 24);
static_assert(sizeof(RAWMOUSE) == 24 && offsetof(RAWMOUSE, lLastX) == 12);
static_assert(sizeof(RAWKEYBOARD) == 16);
static_assert(sizeof(RAWINPUT) == 48);

} // namespace sim::window
