#pragma once
// Calls into the engine's functions and the hooks that see them: ProcessEvent runs a function's
// native code and then every ProcessEvent post-callback; construction runs the construct
// post-callbacks; a game state's initialisation runs the game-state post-callbacks. Callbacks
// run on the thread that did the work, in registration order. Registrations last for the process.

#include "sim/engine/reflection.h"

namespace sim::engine {

using ProcessEventCallback = void (*)(void* user, Object* context, Function* function, void* params);
// Returns the object construction hands on (normally the one it was given).
using ConstructCallback = Object* (*)(void* user, const ConstructParams& params, Object* object);
using GameStateCallback = void (*)(void* user, Object* gameMode);

// At most this many callbacks of each kind; registering more fails.
inline constexpr int kMaxCallbacks = 256;

// Any thread; a callback registered while another thread dispatches is seen from its next call.
// False when the callback is null or the list is full.
SIM_API bool registerProcessEventPostCallback(ProcessEventCallback callback, void* user);
SIM_API bool registerStaticConstructObjectPostCallback(ConstructCallback callback, void* user);
SIM_API bool registerInitGameStatePostCallback(GameStateCallback callback, void* user);

// Runs the function's native code on `params` (nothing for an event without one), then every
// ProcessEvent post-callback with (object, function, params), on the calling thread. Refused
// (false, nothing runs) when the object or function is null, the object is not of the function's
// class, or the block is null while the function has parameters.
SIM_API bool processEvent(Object* object, Function* function, void* params);

// The native part of processEvent alone, under the same refusals; no callback sees it.
SIM_API bool invokeNative(Object* object, Function* function, void* params);

// How many functions' native code is running on the calling thread: whatever it allocates is
// the game's own work, not its caller's (benchmarks tell a mod's allocations from the game's).
SIM_API int nativeDepth();

// A new game state was initialised by this game mode: runs every game-state post-callback.
SIM_API void initGameState(Object* gameMode);

// Used by construction: runs the construct callbacks in order and returns the last result.
Object* runConstructCallbacks(const ConstructParams& params, Object* object);

} // namespace sim::engine
