#pragma once
// Scripted user input. Each call posts to the window's thread the messages Windows would post for
// the same action, with the parameters it would give them, and keeps the keyboard state, the
// mouse buttons and the cursor up to date. Positions are in the window's client coordinates.

#include "sim/sim_api.h"
#include "sim/window/types.h"

#include <cstdint>
#include <string_view>

namespace sim::window {

// A key goes down: WM_KEYDOWN, or WM_SYSKEYDOWN for Alt itself, for any key while Alt is held
// (context bit 29 set) and for F10. Pressing a key that is already down is an auto-repeat
// (bit 30 set). False for an unknown window.
SIM_API bool key_down(HWND window, int virtualKey);
// A key comes up: WM_KEYUP, or WM_SYSKEYUP in the cases above (bit 29 only while Alt stays held);
// bits 30 and 31 are set. Releasing Alt itself is a WM_SYSKEYUP without bit 29.
SIM_API bool key_up(HWND window, int virtualKey);
// key_down then key_up.
SIM_API bool key_press(HWND window, int virtualKey);
// One WM_CHAR per UTF-16 code unit, as a keyboard layout or an input method delivers text.
SIM_API bool type_text(HWND window, std::u16string_view text);

// Moves the cursor (kept inside the cursor confinement) and posts WM_MOUSEMOVE with the position
// in the signed low and high words of lParam and the held buttons and keys in wParam.
SIM_API bool mouse_move(HWND window, int x, int y);
// button 0 left, 1 right, 2 middle: WM_xBUTTONDOWN / WM_xBUTTONUP at the cursor.
SIM_API bool mouse_button(HWND window, int button, bool down);
// A double click: down, up, WM_xBUTTONDBLCLK, up.
SIM_API bool mouse_double_click(HWND window, int button);
// WM_MOUSEWHEEL: delta in the signed high word of wParam (120 per notch), the screen position in lParam.
SIM_API bool mouse_wheel(HWND window, int delta);

// WM_INPUT messages (wParam 0: the window is in the foreground) whose data is read with
// get_raw_input_data. A relative move in counts, as the mouse reports it:
SIM_API bool raw_mouse_move(HWND window, int dx, int dy);
// an absolute move (MOUSE_MOVE_ABSOLUTE, coordinates normalised to 0..65535), as a tablet or a
// remote desktop reports it:
SIM_API bool raw_mouse_absolute(HWND window, int x, int y);
// a raw keyboard event:
SIM_API bool raw_keyboard(HWND window, int virtualKey, bool down);
// and a report of a HID device of the given size (announced sizes can exceed any fixed buffer).
SIM_API bool raw_hid(HWND window, std::uint32_t reportBytes);

// Alt+Tab to another program: Alt goes down in the window (WM_SYSKEYDOWN), the system takes the
// Tab for its task switcher, and the window loses activation and focus (WM_ACTIVATE with
// WA_INACTIVE, then WM_KILLFOCUS). Alt comes up in the other program: the window never sees that.
SIM_API bool alt_tab_away(HWND window);
// Back to the window: WM_ACTIVATE with WA_ACTIVE, then WM_SETFOCUS.
SIM_API bool alt_tab_back(HWND window);

// Releases every key and button without posting anything (a fresh keyboard for the next test).
SIM_API void reset_input_state();

} // namespace sim::window
