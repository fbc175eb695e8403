#pragma once
// Pieces of the window system shared between its own files; not offered to other modules.

#include "sim/window/types.h"

#include <cstdint>
#include <vector>

namespace sim::window::internal {

// Keeps the bytes of one raw input event for the window's WM_INPUT message and returns its handle.
HRAWINPUT storeRawInput(HWND window, std::vector<std::uint8_t> bytes);
// Forgets the data of a WM_INPUT message once it has been handled (or dropped unhandled).
void releaseRawInput(HRAWINPUT input);
// Forgets every record of a window that is being destroyed.
void releaseRawInputsOf(HWND window);

// Keeps the keyboard state as of the key messages taken from queues (GetKeyState's view).
void noteMessageRetrieved(const MSG& message);
bool keyDownAtRetrieval(int virtualKey);

// Queues a message in front of the calling thread's queue (translated characters come next).
void postToFrontOfOwnQueue(const MSG& message);

} // namespace sim::window::internal
