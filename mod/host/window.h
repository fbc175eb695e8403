#pragma once
// The window area of the host seam: the game window's procedure, class names, the cursor
// confinement, raw mouse input and the small window the overlay probes the graphics with.
// Message numbers, virtual-key codes and parameter bits are Windows' own values.

#include <cstdint>
#include <string_view>

// A window handle; the stand-in window system names the same type.
struct NativeWindow;

namespace rubble::host {

using WindowHandle = ::NativeWindow*;
using WindowProc = std::intptr_t (*)(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                     std::intptr_t lParam);

// Window messages.
namespace wm {
constexpr std::uint32_t KillFocus = 0x0008;
constexpr std::uint32_t Close = 0x0010;
constexpr std::uint32_t Input = 0x00FF;
constexpr std::uint32_t KeyDown = 0x0100;
constexpr std::uint32_t KeyUp = 0x0101;
constexpr std::uint32_t Char = 0x0102;
constexpr std::uint32_t SysKeyDown = 0x0104;
constexpr std::uint32_t SysKeyUp = 0x0105;
constexpr std::uint32_t MouseMove = 0x0200;
constexpr std::uint32_t LButtonDown = 0x0201;
constexpr std::uint32_t LButtonUp = 0x0202;
constexpr std::uint32_t LButtonDblClk = 0x0203;
constexpr std::uint32_t RButtonDown = 0x0204;
constexpr std::uint32_t RButtonUp = 0x0205;
constexpr std::uint32_t RButtonDblClk = 0x0206;
constexpr std::uint32_t MButtonDown = 0x0207;
constexpr std::uint32_t MButtonUp = 0x0208;
constexpr std::uint32_t MButtonDblClk = 0x0209;
constexpr std::uint32_t MouseWheel = 0x020A;
} // namespace wm

// Virtual-key codes. Letters and digits are their ASCII capitals ('A' = 0x41, '0' = 0x30).
namespace vk {
constexpr int Back = 0x08;
constexpr int Tab = 0x09;
constexpr int Return = 0x0D;
constexpr int Shift = 0x10;
constexpr int Control = 0x11;
constexpr int Menu = 0x12; // Alt
constexpr int Pause = 0x13;
constexpr int Escape = 0x1B;
constexpr int Space = 0x20;
constexpr int Prior = 0x21; // Page Up
constexpr int Next = 0x22;  // Page Down
constexpr int End = 0x23;
constexpr int Home = 0x24;
constexpr int Left = 0x25;
constexpr int Up = 0x26;
constexpr int Right = 0x27;
constexpr int Down = 0x28;
constexpr int Insert = 0x2D;
constexpr int Delete = 0x2E;
constexpr int Numpad0 = 0x60;
constexpr int F1 = 0x70;
constexpr int F4 = 0x73;
constexpr int F24 = 0x87;
constexpr int LShift = 0xA0;
constexpr int RShift = 0xA1;
constexpr int LControl = 0xA2;
constexpr int RControl = 0xA3;
constexpr int LMenu = 0xA4;
constexpr int RMenu = 0xA5;
} // namespace vk

// Bits of a key message's lParam: Alt was held (context code), the key was already down (repeat).
constexpr std::intptr_t keyAltContextBit = std::intptr_t{1} << 29;
constexpr std::intptr_t keyRepeatBit = std::intptr_t{1} << 30;
// Wheel movement per notch in the high word of WM_MOUSEWHEEL's wParam.
constexpr int wheelDelta = 120;

// True while the window exists.
bool isWindow(WindowHandle window);
// True when the window exists and its class name (read up to 63 characters) equals `className`.
bool windowHasClass(WindowHandle window, std::u16string_view className);

// The window procedure installed now; null when the window does not exist.
WindowProc windowProc(WindowHandle window);
// Installs `procedure` and returns the one it replaced; null when nothing was installed.
WindowProc replaceWindowProc(WindowHandle window, WindowProc procedure);
// Runs `previous` for the message and returns its result (the default procedure when null).
std::intptr_t callWindowProc(WindowProc previous, WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam);
// What the system does with a message nobody handles (Alt+F4 closes the window).
std::intptr_t defaultWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam);

// Frees the cursor from any confinement; afterwards it can reach the whole screen.
void releaseCursorClip();

// The data of one WM_INPUT message as the overlay uses it.
struct RawInput {
  bool mouse = false;    // a mouse event (otherwise keyboard or another device)
  bool absolute = false; // the mouse reported a position, not a movement
  std::int32_t x = 0;    // movement in counts (or the position when absolute)
  std::int32_t y = 0;
};
// Reads the raw input behind a WM_INPUT lParam: the size is asked first and at most 256 bytes
// are read. False, with `out` cleared, when it is larger, unreadable or the read returned another
// size than announced.
bool readRawInput(std::intptr_t lParam, RawInput& out);

// A window class whose procedure is the default one, for a throw-away window. False when the
// name is taken or cannot be registered.
bool registerPlainWindowClass(std::u16string_view className);
// False when the class is unknown or still has windows.
bool unregisterWindowClass(std::u16string_view className);
// A window of the class with an empty title at (0, 0), owned by the calling thread; null on failure.
WindowHandle createPlainWindow(std::u16string_view className, int width, int height);
// Destroys a window the calling thread created. False when it does not exist.
bool destroyWindow(WindowHandle window);

} // namespace rubble::host
