#pragma once
// The stand-in window system: window classes, windows with replaceable window procedures, and the
// per-thread message queues that a window's thread pumps. It behaves as user32 does in what the
// game and the overlay rely on: a window belongs to the thread that created it, posted messages
// wait in that thread's queue, messages sent from another thread are handled by the owner thread
// while it pumps, and a handle of a destroyed window is simply unknown.

#include "sim/sim_api.h"
#include "sim/window/types.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace sim::window {

// Registers a window class. False when the name is taken or the procedure is null.
SIM_API bool register_class(std::u16string_view name, WNDPROC procedure);
// Unregisters a class. False when it is unknown or windows of it still exist.
SIM_API bool unregister_class(std::u16string_view name);

// Creates a window of a registered class, owned by the calling thread, with a client area of
// width x height whose top-left corner is at (x, y) on the screen. WM_CREATE is sent to the class
// procedure; a result of -1 cancels the creation. Null when the class is unknown or it was cancelled.
SIM_API HWND create_window(std::u16string_view className, std::u16string_view title, int x, int y, int width,
                           int height);
// Sends WM_DESTROY and forgets the window; its queued messages are dropped. Only the owner thread
// may destroy a window (false otherwise, or when the window is unknown).
SIM_API bool destroy_window(HWND window);
SIM_API bool is_window(HWND window);
// Copies the class name (at most capacity - 1 characters, terminated) and returns the number of
// characters copied; 0 when the window is unknown or capacity is 0 or less.
SIM_API int get_class_name(HWND window, char16_t* buffer, int capacity);
SIM_API std::thread::id window_thread(HWND window); // the owner; a default id when unknown

// GWLP_WNDPROC and GWLP_USERDATA. Get returns 0 for an unknown window or slot; set returns the
// value it replaced (0 on failure).
SIM_API LPARAM get_window_long_ptr(HWND window, int index);
SIM_API LPARAM set_window_long_ptr(HWND window, int index, LPARAM value);

// Runs `procedure` for the message (how a replacement procedure calls the one it replaced).
SIM_API LRESULT call_window_proc(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// What Windows does with a message nobody handled: WM_CLOSE destroys the window, Alt+F4 asks the
// window to close, everything else is answered with 0.
SIM_API LRESULT def_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The client area: (0, 0, width, height).
SIM_API bool get_client_rect(HWND window, RECT* rect);
// The client area's top-left corner on the screen.
SIM_API bool client_to_screen(HWND window, POINT* point);
// Resizes the client area, as the user or a mode switch would, and posts WM_SIZE to the window.
SIM_API bool resize_window(HWND window, int width, int height);

// Queues a message for the window's thread. False for an unknown window.
SIM_API bool post_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message without a window for a thread. False when the thread has no queue (it never
// pumped or created a window, or it has ended).
SIM_API bool post_thread_message(std::thread::id thread, UINT message, WPARAM wParam, LPARAM lParam);
// Runs the window's procedure for the message and returns its result. From another thread the
// call waits until the owner thread handled it while pumping (0 if the window goes away first).
SIM_API LRESULT send_message(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Asks the calling thread's message loop to end: get_message returns false once the queue is empty.
SIM_API void post_quit_message(int exitCode);

// Waits for the next message of the calling thread's queue, handling sent messages meanwhile.
// False when it is WM_QUIT.
SIM_API bool get_message(MSG* message);
// Like get_message but gives up after timeoutMs: false then, with message->message = WM_NULL.
SIM_API bool get_message_timeout(MSG* message, unsigned timeoutMs);
// Takes (remove) or looks at the next message without waiting. False when there is none.
SIM_API bool peek_message(MSG* message, bool remove);
// For a key press that produces a character, queues WM_CHAR (WM_SYSCHAR with Alt) in front of the
// queue, so it is the next message retrieved. True when it queued one.
SIM_API bool translate_message(const MSG* message);
// Runs the procedure of the message's window and returns its result. The raw input data of a
// WM_INPUT message is released once this returns.
SIM_API LRESULT dispatch_message(const MSG* message);

// Virtual key and mouse button state as scripted input left it (true = down).
SIM_API bool key_is_down(int virtualKey);

// Cursor. The screen is a single monitor of the given size (1920 x 1080 unless changed).
SIM_API void set_screen_size(int width, int height);
// Confines the cursor to `rect` (clipped to the screen); null releases the confinement. The cursor
// is moved inside at once.
SIM_API bool clip_cursor(const RECT* rect);
// The confinement now in force: the whole screen when the cursor is free.
SIM_API bool get_clip_cursor(RECT* rect);
SIM_API bool set_cursor_pos(int x, int y); // clamped to the confinement
SIM_API bool get_cursor_pos(POINT* point);

// The folder GetWindowsDirectoryW names; its "Fonts" folder holds the system's fonts. Empty, as on
// a system without one, until set.
SIM_API void set_windows_directory(const std::filesystem::path& folder);
SIM_API std::filesystem::path windows_directory();

// Size-query-then-read access to the data of a WM_INPUT message (lParam = HRAWINPUT). `headerSize`
// must be sizeof(RAWINPUTHEADER). With data null: *size = bytes needed, returns 0. Otherwise copies
// and returns the bytes needed, or (UINT)-1 when *size is too small (then *size = bytes needed),
// the handle is unknown or released, or the command is not RID_INPUT / RID_HEADER.
SIM_API UINT get_raw_input_data(HRAWINPUT input, UINT command, void* data, UINT* size, UINT headerSize);
// How many raw input records are held now (released after dispatch; tests check nothing leaks).
SIM_API int raw_inputs_held();

} // namespace sim::window
