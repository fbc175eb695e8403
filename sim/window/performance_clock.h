#pragma once
// The performance counter the stand-in system gives its processes (QueryPerformanceCounter's
// place): the machine's monotonic clock, or for stepped runs a clock that moves only when the
// game loop's frames move it, so a run's timing decisions follow its frames and not the machine's
// load. Any thread.

#include "sim/sim_api.h"

namespace sim::window {

// Seconds of the counter (any origin; only differences count).
SIM_API double performance_seconds();

// From now on the counter stands still except for advance_stepped_clock, starting from its
// current reading. Meant to be switched before the mods start, once per process.
SIM_API void use_stepped_clock();
// Moves a stepped counter on by `seconds` (ignored for the real clock or a negative step).
SIM_API void advance_stepped_clock(double seconds);
SIM_API bool stepped_clock();

} // namespace sim::window
