#pragma once
// korvex-sim's option for playing online: --online host|client starts the game in a session (a
// listen server or a client) instead of a standalone game.

#include "sim/game/game_world.h"

#include <string>

namespace korvex_sim {

// The usage lines of this option.
const char* onlineOptionsHelp();

// Takes the option at argv[i] if it is --online: the number of arguments used (0: not it), or -1
// with `error` when its value is missing or unknown.
int takeOnlineOption(int argc, char** argv, int i, sim::game::NetMode& mode, std::string& error);

} // namespace korvex_sim
