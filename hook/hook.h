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
// on disable, so no thread ever resumes in the middle of the hook's jump. A thread stopped on the
// relay when the hook goes is sent straight to the detour. (A thread at the trampoline's very
// first byte has already passed the detour and stays in the trampoline: moved to the target's
// entry it would meet the detour twice if the hook came back before it ran.) Threads are
// released only after a serialising step, which is all x86 needs to fetch cross-modified code.
// Code pages are writable only for the duration of a write and stay executable throughout.
//
// Trampoline memory is never unmapped, not even by uninitialize: a thread resumed a moment ago
// may still be on its way through a trampoline, and nothing proves it has left. A removed hook's
// trampoline is kept intact until its slot is needed again (the least recently freed slot is
// reused first, also across uninitialize and initialize), so a thread still returning through it
// finds working code.
//
// Limits, known and kept:
// - A thread that blocks the stop signal for good cannot be stopped; it is left running, and the
//   patch is written with one atomic store whenever it fits in an aligned 8-byte word. It is
//   signalled once; while that signal is still pending it is not signalled again.
// - A thread sitting in another signal handler whose interrupted context lies in the patch is
//   not moved: only the context of the stop itself is known.
// - The trampoline slot is always the nearest free one, so a RIP-relative operand reaching close
//   to +2 GiB from the target can be refused (MH_ERROR_UNSUPPORTED_FUNCTION) although a slot on
//   the other side of the target would reach its data.
// - A thread that keeps a trampoline's address (or a return address into it) while as many
//   other hooks are created as fit in a page's slots may find the slot rewritten.
// - Sleeps and polls of stopped threads return EINTR, as with any signal. A sleep resumed with
//   the time left (nanosleep) while hooks are switched back to back may not end for as long as
//   that lasts: the time the system reports left includes the timer's slack each time.
// - fork waits for a call in progress; the child gets the library whole and unlocked, with
//   nothing stopped, since the threads that may have held it do not exist there.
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

// Disables every enabled hook and removes all; their trampolines stay mapped for threads still
// inside them, and their slots serve the hooks of the next initialisation. MH_ERROR_NOT_INITIALIZED
// when not initialised.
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
