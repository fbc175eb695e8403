#pragma once
// The loader's own window as a person would see and use it. The real loader shows its Dear ImGui
// window on the desktop; the stand-in draws it every GUI frame but shows it nowhere, so this view
// renders the frames into pictures (PNG files) and hands it mouse and keyboard input, as the window
// system would.

#include "sim/graphics/image.h"
#include "sim/sim_api.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>

struct ImDrawData;
struct ImGuiIO;

namespace sim::graphics {
class Device;
class DeviceContext;
class Texture2D;
class RenderTargetView;
} // namespace sim::graphics

namespace sim::loader {

// One input event for the loader's window, in its client pixels.
struct WindowInput {
  enum class Kind { Move, Button, Wheel, Key, Char };
  Kind kind = Kind::Move;
  float x = 0, y = 0; // Move
  int button = 0;     // Button: 0 left, 1 right, 2 middle
  bool down = false;  // Button, Key
  float wheel = 0;    // Wheel: notches
  int key = 0;        // Key: virtual-key code
  char16_t ch = 0;    // Char
};

class SIM_API WindowView {
public:
  // Pictures go to `directory` (created when missing) as loader_000001.png, ... every Nth frame;
  // an empty directory renders nothing (input only).
  WindowView(std::filesystem::path directory, unsigned everyNth);
  ~WindowView();

  WindowView(const WindowView&) = delete;
  WindowView& operator=(const WindowView&) = delete;

  // Queues input for the window (any thread). The GUI thread takes it at its next frames, one
  // button or key change per frame so that a press and its release are two frames apart, and
  // never in the frame the pointer moved in.
  void post(const WindowInput& input);

  // GUI thread, before NewFrame: the font texture the renderer needs, and the input due now.
  void beginFrame(ImGuiIO& io);
  // GUI thread, after Render: renders and writes the frame when it is one to keep.
  void endFrame(const ImDrawData* drawData, int width, int height);

  std::uint64_t framesWritten() const;
  std::string lastError() const;

private:
  bool prepare(ImGuiIO& io);

  std::filesystem::path directory_;
  unsigned everyNth_;
  std::uint64_t frames_ = 0;
  std::uint64_t written_ = 0;
  graphics::Device* device_ = nullptr;
  graphics::DeviceContext* context_ = nullptr;
  graphics::Texture2D* font_ = nullptr;
  bool prepared_ = false;
  mutable std::mutex lock_;
  std::deque<WindowInput> queue_;
  std::string lastError_;
};

} // namespace sim::loader
