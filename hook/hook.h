#pragma once
// Inline function hooking for x86-64: the entry of a function in memory is redirected to a
// detour, and a trampoline still runs the function's own code.
//
// How a hook works. createHook copies the target's first instructions (at least 5 bytes' worth)
// into a trampoline in memory within ±2 GiB of the target, relocated so they behave as they did
// in place, followed by a jump back to the rest of the target; beside it goes the relay, a 14-byte
// absolute jump to the detour. enableHook writes a 5-byte jmp rel32 to the relay over the
// target's first bytes; disableHook writes the saved bytes back exactly.
//
// Why patching is safe while other threads run. Every other thread of the process is stopped
// before the target's bytes change: each is sent a real-time signal whose handler records where
// the thread was interrupted and parks it until released (see mod/host/os.h). A thread stopped
// on one of the instructions being replaced is moved to the same point in the trampoline on
// enable, and a thread stopped in the trampoline is moved back to the same point of the original
// on disable, so no thread ever resumes in the middle of the hook's jump. (A thread at the
// trampoline's very first byte has already passed the detour and stays in the trampoline: moved
// to the target's entry it would meet the detour twice if the hook came back before it ran.)
// Threads are released only after a serialising step, which is all x86 needs to fetch
// cross-modified code. Code pages are writable only for the duration of a write and stay
// executable throughout.
//
// Limits. A thread that blocks the stop signal for good cannot be stopped; it is left running,
// and the patch is written with one atomic store whenever it fits in an aligned 8-byte word.
// Sleeps and polls of stopped threads return EINTR, as with any signal. A removed hook's
// trampoline is kept intact until its slot is needed again (the least recently freed slot is
// reused first), so a thread still returning through it finds working code; uninitialize gives
// all trampoline memory back, so no thread may be inside a detour or trampoline then.
//
// Status codes keep MinHook's names and numbers, so a logged number reads the same.
// All functions may be called from any thread; they are serialised by one lock.

#include <cstdint>

namespace rubble::hook {

enum Status : int {
  MH_UNKNOWN = -1,
  MH_OK = 0,
  MH_ERROR_ALREADY_INITIALIZED = 1,
  MH_ERROR_NOT_INITIALIZED = 2,
  MH_ERROR_ALREADY_CREATED = 3,
  MH_ERROR_NOT_CREATED = 4,
  MH_ERROR_ENABLED = 5,
  MH_ERROR_DISABLED = 6,
  MH_ERROR_NOT_EXECUTABLE = 7,
  MH_ERROR_UNSUPPORTED_FUNCTION = 8,
  MH_ERROR_MEMORY_ALLOC = 9,
  MH_ERROR_MEMORY_PROTECT = 10,
  // Ours: the other threads of the process could not all be stopped within two seconds (one
  // stopped by a debugger, say); nothing was patched.
  MH_ERROR_THREADS_NOT_STOPPED = 13,
};

// Passed as the target to enableHook / disableHook: every created hook at once.
inline void* const kAllHooks = nullptr;

// Prepares the library. A second call answers MH_ERROR_ALREADY_INITIALIZED, which callers may
// treat as success.
[[nodiscard]] Status initialize();

// Disables every enabled hook, removes all and frees their memory. No thread may still be inside
// a detour or trampoline. MH_ERROR_NOT_INITIALIZED when not initialised.
[[nodiscard]] Status uninitialize();

// Creates a disabled hook that will send calls of `target` to `detour`, and stores in `*original`
// (when not null) the trampoline through which the target's own code is called. Errors:
// NOT_INITIALIZED; ALREADY_CREATED (this target has a hook); NOT_EXECUTABLE (target or detour not
// in executable memory); UNSUPPORTED_FUNCTION (the first instructions cannot be relocated);
// MEMORY_ALLOC (no memory within ±2 GiB of the target); MEMORY_PROTECT.
[[nodiscard]] Status createHook(void* target, void* detour, void** original);

template <typename Function>
[[nodiscard]] Status createHook(Function* target, Function* detour, Function** original) {
  return createHook(reinterpret_cast<void*>(target), reinterpret_cast<void*>(detour),
                    reinterpret_cast<void**>(original));
}

// Patches the target so that its callers reach the detour (kAllHooks: every disabled hook).
// Errors: NOT_INITIALIZED; NOT_CREATED; ENABLED (already enabled); THREADS_NOT_STOPPED;
// MEMORY_PROTECT.
[[nodiscard]] Status enableHook(void* target);

// Writes the target's original bytes back (kAllHooks: every enabled hook). Errors:
// NOT_INITIALIZED; NOT_CREATED; DISABLED (not enabled); THREADS_NOT_STOPPED; MEMORY_PROTECT.
[[nodiscard]] Status disableHook(void* target);

// Disables the hook if enabled and forgets it; the target's bytes are the original ones after.
// Errors: NOT_INITIALIZED; NOT_CREATED; those of disableHook.
[[nodiscard]] Status removeHook(void* target);

// The status's name ("MH_OK", "MH_ERROR_NOT_CREATED", ...), for log lines.
const char* statusText(Status status);

} // namespace rubble::hook
