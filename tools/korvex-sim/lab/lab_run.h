#pragma once
// The destruction lab: a run of the game (and the mods) stepped frame by frame without a window,
// watched, and written down; or two such runs compared, each in a process of its own (a mod
// stays in its process once loaded, so a second start of it must be a new process).

#include "tools/korvex-sim/command_line.h"

namespace korvex_sim::lab {

// The process's exit code: 0, 1 when the game could not be made or a run failed, 2 for inputs that
// are wrong (an unreadable recording, an output that cannot be written). `self` is this program.
int runLab(const Options& options, const char* self);

} // namespace korvex_sim::lab
