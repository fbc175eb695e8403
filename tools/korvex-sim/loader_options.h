#pragma once
// korvex-sim's options for the loader's own window, which the stand-in draws but shows nowhere:
// pictures of it (--loader-frames DIR) and scripted input into it (--loader-input FILE, the same
// script language as --input, in the window's own pixels).

#include "sim/loader/window_view.h"
#include "tools/korvex-sim/input_script.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace korvex_sim {

struct LoaderOptions {
  std::filesystem::path frames;
  unsigned frameEvery = 15; // GUI frames; the loader draws about 60 a second
  std::vector<InputStep> input;
  bool wanted() const { return !frames.empty() || !input.empty(); }
};

// The usage lines of these options.
const char* loaderOptionsHelp();

// Takes the option at argv[i] if it is one of these: the number of arguments used (0: not one of
// these), or -1 with `error` when it is malformed.
int takeLoaderOption(int argc, char** argv, int i, LoaderOptions& options, std::string& error);

// Plays steps into the loader's window, each at its time after start(), on a thread of its own.
class LoaderInputPlayer {
public:
  LoaderInputPlayer(sim::loader::WindowView& view, std::vector<InputStep> steps);
  ~LoaderInputPlayer(); // stops what has not been played yet

  LoaderInputPlayer(const LoaderInputPlayer&) = delete;
  LoaderInputPlayer& operator=(const LoaderInputPlayer&) = delete;

  void start();

private:
  void play(const InputStep& step);

  sim::loader::WindowView& view_;
  std::vector<InputStep> steps_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace korvex_sim
