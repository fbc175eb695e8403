#pragma once
// korvex-sim's options for playing with the overlay: scripted input (--input FILE, --key S:KEY)
// and sibling mods (--siblings LIST); and the stand-in system's Windows folder, whose Fonts folder
// gives the overlay its font.

#include "tools/korvex-sim/input_script.h"

#include <filesystem>
#include <string>
#include <vector>

namespace korvex_sim {

struct OverlayOptions {
  std::vector<InputStep> input;
  std::string siblings;
};

// The usage lines of these options.
const char* overlayOptionsHelp();

// Takes the option at argv[i] if it is one of these: the number of arguments used (0: not one of
// these), or -1 with `error` when it is malformed.
int takeOverlayOption(int argc, char** argv, int i, OverlayOptions& options, std::string& error);

// Makes <game>/Windows the stand-in system's Windows folder, with Fonts/segoeui.ttf taken from a
// font of this machine when there is none yet (the overlay's text looks as on Windows then).
void prepareWindowsFolder(const std::filesystem::path& game);

} // namespace korvex_sim
