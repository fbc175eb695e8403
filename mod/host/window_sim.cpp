// The window area of the host seam over the stand-in window system.

#include "mod/host/window.h"

#include "sim/window/types.h"
#include "sim/window/window.h"

#include <cstring>
#include <type_traits>

namespace rubble::host {

namespace sw = ::sim::window;

static_assert(std::is_same_v<WindowProc, sw::WNDPROC>, "window procedures must be interchangeable");
static_assert(wm::Input == sw::WM_INPUT && wm::KeyDown == sw::WM_KEYDOWN && wm::MouseWheel == sw::WM_MOUSEWHEEL);
static_assert(wm::KillFocus == sw::WM_KILLFOCUS);
static_assert(vk::Escape == sw::VK_ESCAPE && vk::F4 == sw::VK_F4 && vk::RMenu == sw::VK_RMENU);
static_assert(keyAltContextBit == sw::KF_ALTDOWN_BIT && keyRepeatBit == sw::KF_REPEAT_BIT);

bool isWindow(WindowHandle window) { return sw::is_window(window); }

bool windowHasClass(WindowHandle window, std::u16string_view className) {
  // 64 units hold up to 63 characters plus the terminator, so a longer class name comes back cut
  // short and cannot equal a longer `className`.
  char16_t name[64];
  const int length = sw::get_class_name(window, name, 64);
  return length > 0 && std::u16string_view(name, static_cast<std::size_t>(length)) == className;
}

WindowProc windowProc(WindowHandle window) {
  // The procedure is stored as a pointer-sized integer; this and replaceWindowProc cast it back
  // and forth without changing the bits.
  return reinterpret_cast<WindowProc>(sw::get_window_long_ptr(window, sw::GWLP_WNDPROC));
}

WindowProc replaceWindowProc(WindowHandle window, WindowProc procedure) {
  return reinterpret_cast<WindowProc>(
      sw::set_window_long_ptr(window, sw::GWLP_WNDPROC, reinterpret_cast<sw::LPARAM>(procedure)));
}

std::intptr_t callWindowProc(WindowProc previous, WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                             std::intptr_t lParam) {
  // Null means nothing was installed before, so the message goes to the default procedure rather
  // than through a null call.
  if (previous == nullptr)
    return sw::def_window_proc(window, message, wParam, lParam);
  return sw::call_window_proc(previous, window, message, wParam, lParam);
}

std::intptr_t defaultWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  return sw::def_window_proc(window, message, wParam, lParam);
}

void releaseCursorClip() { sw::clip_cursor(nullptr); }

// Two reads of the same input. The first passes no buffer and asks only for the size. The second
// fills the buffer and must return exactly that size, so a short or failed read is rejected.
bool readRawInput(std::intptr_t lParam, RawInput& out) {
  out = RawInput{};
  const auto handle = reinterpret_cast<sw::HRAWINPUT>(lParam);
  constexpr sw::UINT headerSize = sizeof(sw::RAWINPUTHEADER);
  sw::UINT size = 0;
  // Header and mouse data are copied out with memcpy, not read in place, so their alignment inside
  // the byte buffer does not matter.
  alignas(8) std::uint8_t buffer[256];
  if (sw::get_raw_input_data(handle, sw::RID_INPUT, nullptr, &size, headerSize) != 0 || size == 0 ||
      size > sizeof buffer)
    return false;
  sw::UINT capacity = sizeof buffer;
  if (sw::get_raw_input_data(handle, sw::RID_INPUT, buffer, &capacity, headerSize) != size)
    return false;
  sw::RAWINPUTHEADER header;
  std::memcpy(&header, buffer, sizeof header);
  // Keyboard and other devices, and mouse data shorter than header plus RAWMOUSE, still count as
  // success, but with `mouse` left false.
  if (header.dwType != sw::RIM_TYPEMOUSE || size < sizeof(sw::RAWINPUTHEADER) + sizeof(sw::RAWMOUSE))
    return true;
  sw::RAWMOUSE mouse;
  std::memcpy(&mouse, buffer + sizeof header, sizeof mouse);
  out.mouse = true;
  out.absolute = (mouse.usFlags & sw::MOUSE_MOVE_ABSOLUTE) != 0;
  out.x = mouse.lLastX;
  out.y = mouse.lLastY;
  return true;
}

bool registerPlainWindowClass(std::u16string_view className) { return sw::register_class(className, &sw::def_window_proc); }

bool unregisterWindowClass(std::u16string_view className) { return sw::unregister_class(className); }

WindowHandle createPlainWindow(std::u16string_view className, int width, int height) {
  return sw::create_window(className, u"", 0, 0, width, height);
}

bool destroyWindow(WindowHandle window) { return sw::destroy_window(window); }

} // namespace rubble::host
