#pragma once
// The stand-in game's renderer: it creates the game's swap chain on the game window and, every
// frame, draws the scene into the back buffer and presents it through the swap chain's interface
// table (so a present hook sees every frame). It follows the window's size with ResizeBuffers, as
// a game does after WM_SIZE. It runs on a render thread of its own, or frame by frame on the
// caller's thread for tests.
//
// A failed ResizeBuffers is fatal, as in the engine's DirectX 11 renderer: the game stops with a
// fatal error (it presents nothing more) instead of drawing on with buffers of the wrong size.

#include "sim/graphics/com.h"
#include "sim/graphics/scene.h"
#include "sim/graphics/swap_chain.h"
#include "sim/sim_api.h"
#include "sim/window/types.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim::graphics {

class SIM_API GameRenderer {
public:
  struct Options {
    // A DirectX 12 game: its swap chain has no Direct3D 11 device behind it.
    bool direct3d12 = false;
    // Frames per second of the render thread; 0 = no thread, the caller calls renderFrame.
    double framesPerSecond = 60;
    // Degrees the camera moves around the city per frame, until the game gives its camera.
    double orbitDegreesPerFrame = 0.2;
  };

  GameRenderer(window::HWND window, Options options);
  ~GameRenderer(); // stops the render thread and releases everything

  GameRenderer(const GameRenderer&) = delete;
  GameRenderer& operator=(const GameRenderer&) = delete;

  // False when the swap chain could not be made; error() says why.
  bool ready() const { return swapChain_.load() != nullptr; }
  const std::string& error() const { return error_; }

  // The game's swap chain (no reference added). It changes only through recreateSwapChain.
  SwapChain* swapChain() const { return swapChain_.load(); }

  // What the next frames show (any thread). Until this is called, a sample city.
  void setBoxes(std::vector<SceneBox> boxes);

  // The game's camera (player 0's view): from the next frame on the picture is drawn from it, and
  // the renderer no longer circles the city on its own. Any thread.
  void setCamera(const SceneCamera& camera);

  // Where the next frame draws a world point on the back buffer (its current size), in pixels.
  // False when the point is behind the camera's near plane or nothing has been presented yet.
  bool projectPoint(const float point[3], float& x, float& y) const;

  // Draws and presents one frame on the calling thread (only without a render thread).
  void renderFrame();
  // Frames presented successfully so far, and the result of the last present.
  std::uint64_t framesPresented() const { return framesPresented_.load(); }
  HRESULT lastPresentResult() const { return lastPresent_.load(); }
  // Waits until `count` frames were presented in all; false on timeout.
  bool waitForFrames(std::uint64_t count, double timeoutSeconds);

  // Replaces the swap chain with a new one on the same window before the next frame, as a game
  // does when it recreates its device (the old one is released).
  void recreateSwapChain();

  // Switches the swap chain to full screen (or back to windowed) and gives the window the new
  // client size; the buffers follow on the next frame through ResizeBuffers. Any thread.
  void setFullscreen(bool fullscreen, int width, int height);

  // While occluded (minimised or covered) the game draws nothing and only asks with a test
  // present whether it could show a frame again. Any thread.
  void setOccluded(bool occluded);

  // Why the game stopped with a fatal error; empty while it runs.
  std::string fatalError() const;

private:
  bool createSwapChain();
  void releaseSwapChain();
  bool followWindowSize();
  void fail(std::string why);
  void renderLoop();

  window::HWND window_;
  Options options_;
  std::string error_;
  std::atomic<SwapChain*> swapChain_{nullptr};
  Device* device_ = nullptr;         // Direct3D 11 only
  DeviceContext* context_ = nullptr;
  RenderTargetView* view_ = nullptr;
  DepthStencilView* depth_ = nullptr;
  std::uint64_t frame_ = 0;
  Scene scene_; // the render thread's copy of the boxes
  std::atomic<bool> recreate_{false};
  std::atomic<bool> occluded_{false};
  std::atomic<bool> failed_{false};
  mutable std::mutex fatalLock_;
  std::string fatal_;

  mutable std::mutex sceneLock_;
  std::vector<SceneBox> boxes_;
  SceneCamera camera_;        // the game's, once given
  bool cameraGiven_ = false;
  int drawnWidth_ = 0, drawnHeight_ = 0; // the back buffer's size at the last frame

  std::atomic<std::uint64_t> framesPresented_{0};
  std::atomic<HRESULT> lastPresent_{S_OK};
  std::mutex frameLock_;
  std::condition_variable frameDone_;

  std::atomic<bool> running_{false};
  std::thread thread_;
};

} // namespace sim::graphics
