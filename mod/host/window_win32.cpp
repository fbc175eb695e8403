// The window area of the host seam over user32: the game window is a real window, its procedure
// the one the system calls.

#include "mod/host/window.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstring>
#include <string>

namespace rubble::host {

namespace {

// HWND and WindowHandle are both opaque pointers; the cast keeps the value unchanged.
HWND hwndOf(WindowHandle window) { return reinterpret_cast<HWND>(window); }

// Copies one code unit at a time. wchar_t is 16-bit UTF-16 on Windows, so the text reaches the
// wide API unchanged.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

} // namespace

// The header's constants must match user32's, so messages from the system can be compared against
// them directly.
static_assert(wm::Input == WM_INPUT && wm::KeyDown == WM_KEYDOWN && wm::MouseWheel == WM_MOUSEWHEEL);
static_assert(wm::KillFocus == WM_KILLFOCUS && wm::Close == WM_CLOSE && wm::Char == WM_CHAR);
static_assert(vk::Escape == VK_ESCAPE && vk::F4 == VK_F4 && vk::RMenu == VK_RMENU && vk::F24 == VK_F24);
static_assert(wheelDelta == WHEEL_DELTA);

bool isWindow(WindowHandle window) { return window != nullptr && ::IsWindow(hwndOf(window)); }

bool windowHasClass(WindowHandle window, std::u16string_view className) {
  // Checked first so that a destroyed or null handle gives false rather than relying on what
  // GetClassNameW does with it.
  if (!isWindow(window))
    return false;
  wchar_t name[64];
  const int length = ::GetClassNameW(hwndOf(window), name, 64);
  return length > 0 && std::u16string_view(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(length)) == className;
}

WindowProc windowProc(WindowHandle window) {
  if (!isWindow(window))
    return nullptr;
  return reinterpret_cast<WindowProc>(::GetWindowLongPtrW(hwndOf(window), GWLP_WNDPROC));
}

WindowProc replaceWindowProc(WindowHandle window, WindowProc procedure) {
  if (!isWindow(window))
    return nullptr;
  // The previous value 0 is also what a failure reports: the error code tells them apart.
  ::SetLastError(0);
  const LONG_PTR previous = ::SetWindowLongPtrW(hwndOf(window), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
  if (previous == 0 && ::GetLastError() != 0)
    return nullptr;
  return reinterpret_cast<WindowProc>(previous);
}

std::intptr_t callWindowProc(WindowProc previous, WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  // Null means no earlier procedure, so the message goes to the system default.
  if (previous == nullptr)
    return ::DefWindowProcW(hwndOf(window), message, wParam, lParam);
  // Through the system: a procedure read from another window may be a handle, not code.
  return ::CallWindowProcW(reinterpret_cast<WNDPROC>(previous), hwndOf(window), message, wParam, lParam);
}

std::intptr_t defaultWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  return ::DefWindowProcW(hwndOf(window), message, wParam, lParam);
}

void releaseCursorClip() { ::ClipCursor(nullptr); }

bool readRawInput(std::intptr_t lParam, RawInput& out) {
  out = RawInput{};
  const auto handle = reinterpret_cast<HRAWINPUT>(lParam);
  constexpr UINT headerSize = sizeof(RAWINPUTHEADER);
  UINT size = 0;
  alignas(8) std::uint8_t buffer[256];
  // GetRawInputData returns (UINT)-1 on failure, so requiring 0 from the size query rejects errors
  // as well as sizes over 256 bytes.
  if (::GetRawInputData(handle, RID_INPUT, nullptr, &size, headerSize) != 0 || size == 0 || size > sizeof buffer)
    return false;
  UINT capacity = sizeof buffer;
  // A failed second read returns -1, which never equals `size`, so the same comparison rejects
  // failures and short reads alike.
  if (::GetRawInputData(handle, RID_INPUT, buffer, &capacity, headerSize) != size)
    return false;
  RAWINPUTHEADER header;
  std::memcpy(&header, buffer, sizeof header);
  // Non-mouse devices, and mouse data too short to hold a RAWMOUSE, succeed with `mouse` left
  // false.
  if (header.dwType != RIM_TYPEMOUSE || size < sizeof(RAWINPUTHEADER) + sizeof(RAWMOUSE))
    return true;
  RAWMOUSE mouse;
  std::memcpy(&mouse, buffer + sizeof header, sizeof mouse);
  out.mouse = true;
  out.absolute = (mouse.usFlags & MOUSE_MOVE_ABSOLUTE) != 0;
  out.x = mouse.lLastX;
  out.y = mouse.lLastY;
  return true;
}

// Registration, unregistration and creation all pass the executable's module as the instance, so a
// class registered here is found by name in the other two.
bool registerPlainWindowClass(std::u16string_view className) {
  const std::wstring name = wide(className);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = &::DefWindowProcW;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = name.c_str();
  // RegisterClassExW returns 0 when the name is already registered for this instance or
  // registration fails.
  return ::RegisterClassExW(&windowClass) != 0;
}

bool unregisterWindowClass(std::u16string_view className) {
  return ::UnregisterClassW(wide(className).c_str(), ::GetModuleHandleW(nullptr)) != 0;
}

WindowHandle createPlainWindow(std::u16string_view className, int width, int height) {
  // WS_VISIBLE is not set, so the window is created hidden; width and height are its outer size,
  // frame included.
  HWND window = ::CreateWindowExW(0, wide(className).c_str(), L"", WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
  return reinterpret_cast<WindowHandle>(window);
}

// DestroyWindow succeeds only on the thread that created the window; a null handle is refused
// before the call.
bool destroyWindow(WindowHandle window) { return window != nullptr && ::DestroyWindow(hwndOf(window)); }

} // namespace rubble::host
