#pragma once
// korvex-sim's command line: every option, read into one record, with a clear reason for the first
// argument that is wrong. Nothing is touched while reading; files named by options are checked
// when the run starts.

#include "tools/korvex-sim/loader_options.h"
#include "tools/korvex-sim/online_options.h"
#include "tools/korvex-sim/overlay_options.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace korvex_sim {

struct Options {
  std::filesystem::path game;
  double seconds = 5.0;
  bool quiet = false;
  std::filesystem::path frames;
  unsigned frameEvery = 60;
  int width = 1280;
  int height = 720;
  bool direct3d12 = false;
  std::string scenario = "city";
  std::uint64_t seed = 1;
  bool headless = false; // no window, no render thread
  bool noMods = false;   // the game alone: the loader is not started
  OverlayOptions overlay;
  LoaderOptions loaderWindow; // pictures of the loader's window and input into it
  sim::game::NetMode netMode = sim::game::NetMode::Standalone; // --online

  // The mod's settings for the run, written into its INI file before the mods start.
  std::string preset;             // a preset's name as given, empty: none
  std::vector<std::string> sets;  // KEY=VALUE, in the order given

  // The destruction lab.
  bool fast = false;                  // stepped, headless, no real-time waits
  std::string compare;                // "vanilla" or a preset name; empty: one run
  std::filesystem::path report;       // JSON report
  std::filesystem::path plot;         // SVG plot of the frame work
  std::filesystem::path record;       // the run's scripted events, written
  std::filesystem::path replay;       // scripted events, read and played
  std::filesystem::path labResult;    // one side of a comparison: the run's result for the process comparing

  // Any of the lab's options: the run is the lab's, headless and stepped frame by frame.
  bool lab() const {
    return fast || !compare.empty() || !report.empty() || !plot.empty() || !record.empty() || !replay.empty() ||
           !labResult.empty();
  }
};

enum class Parsed { Run, Help, Error };

// Reads argv[1..]; on Error `error` says which argument and why.
Parsed parseCommandLine(int argc, char** argv, Options& options, std::string& error);

void printUsage(std::FILE* out);

} // namespace korvex_sim
