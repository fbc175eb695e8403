#pragma once
// The stand-in game on the real Windows platform (korvex-sim --real-graphics, Windows build only):
// its window a real Win32 window of class "UnrealWindow" whose messages a window thread pumps, its
// swap chain a real DXGI swap chain of a Direct3D 11 device (hardware driver, else WARP). A render
// thread draws the city (the stand-in's picture, drawn on the CPU and uploaded into the back
// buffer) and presents through the swap chain's interface table, so an overlay that hooked dxgi's
// Present draws over every frame. Presented frames are read back from the back buffer through a
// staging texture into PNG files. Scripted key presses and window sizes go in through the real
// message queue.

#include "sim/graphics/scene.h"
#include "tools/korvex-sim/input_script.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvex_sim {

class RealGame {
public:
  struct Options {
    int width = 1280;
    int height = 720;
    std::filesystem::path frames; // empty: no frames written
    unsigned frameEvery = 60;
    std::vector<InputStep> input; // keys and resizes are played; other events are skipped
  };
  explicit RealGame(Options options);
  ~RealGame(); // stop()
  // Ends the input and render threads and closes the window; the counts below are final after it.
  void stop();
  RealGame(const RealGame&) = delete;
  RealGame& operator=(const RealGame&) = delete;

  // False when the window or the device could not be made; error() says why.
  bool ready() const;
  const std::string& error() const;
  // What the next frames show (any thread).
  void setBoxes(const std::vector<sim::graphics::SceneBox>& boxes);
  // Starts playing the scripted input, timed from now.
  void startInput();
  std::uint64_t framesPresented() const;
  std::uint64_t framesWritten() const;
  // What went wrong writing frames or presenting; empty when nothing did.
  std::string lastError() const;

private:
  struct State;
  std::unique_ptr<State> s_;
};

} // namespace korvex_sim
