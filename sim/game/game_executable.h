#pragma once
// The process's game executable: the one image that asking the system for the process's main
// module would give. The stand-in game installs its image at start; tests may install none.

#include "sim/sim_api.h"

#include <cstdint>

namespace sim::game {

class CodeImage;

// Makes `image` the game executable (null: there is none). The caller keeps it alive while it is
// installed. Thread-safe.
SIM_API void installGameImage(CodeImage* image);
SIM_API CodeImage* installedGameImage();

// The installed image's base (where its headers start), or null when none is installed.
SIM_API const std::uint8_t* gameImageBase();

} // namespace sim::game
