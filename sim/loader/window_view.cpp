/*
 * Turns the loader's window into pictures and input. Input posted from any thread is queued under
 * a mutex, and beginFrame feeds it into Dear ImGui's IO at the start of each GUI frame. endFrame
 * renders the frame's draw data into a texture with a graphics device and writes it as a PNG on
 * every Nth frame. The first beginFrame calls prepare, which sets the key map and, when a
 * directory is given, creates the device and the font texture; without them endFrame only counts
 * frames. lock_ guards the queue, the written count and the last error.
 */
#include "sim/loader/window_view.h"

#include "sim/graphics/device.h"

#include <imgui.h>

#include <cstdio>

namespace sim::loader {

namespace {

// The keys the loader's window maps, as virtual-key codes (what a Windows backend does).
constexpr int kKeyMap[][2] = {
    {ImGuiKey_Tab, 0x09},       {ImGuiKey_LeftArrow, 0x25}, {ImGuiKey_RightArrow, 0x27}, {ImGuiKey_UpArrow, 0x26},
    {ImGuiKey_DownArrow, 0x28}, {ImGuiKey_PageUp, 0x21},    {ImGuiKey_PageDown, 0x22},   {ImGuiKey_Home, 0x24},
    {ImGuiKey_End, 0x23},       {ImGuiKey_Insert, 0x2D},    {ImGuiKey_Delete, 0x2E},     {ImGuiKey_Backspace, 0x08},
    {ImGuiKey_Space, 0x20},     {ImGuiKey_Enter, 0x0D},     {ImGuiKey_Escape, 0x1B},     {ImGuiKey_A, 0x41},
    {ImGuiKey_C, 0x43},         {ImGuiKey_V, 0x56},         {ImGuiKey_X, 0x58},          {ImGuiKey_Y, 0x59},
    {ImGuiKey_Z, 0x5A},
};

} // namespace

WindowView::WindowView(std::filesystem::path directory, unsigned everyNth)
    : directory_(std::move(directory)), everyNth_(everyNth == 0 ? 1 : everyNth) {}

WindowView::~WindowView() {
  // Objects are released in the reverse order of their creation.
  if (font_ != nullptr)
    font_->Release();
  if (context_ != nullptr)
    context_->Release();
  if (device_ != nullptr)
    device_->Release();
}

void WindowView::post(const WindowInput& input) {
  std::lock_guard guard(lock_);
  queue_.push_back(input);
}

bool WindowView::prepare(ImGuiIO& io) {
  // The flag is set first, so a failed setup is not retried on later frames.
  prepared_ = true;
  // This maps Dear ImGui's keys to the virtual-key codes that Key events index into KeysDown.
  for (const auto& [imguiKey, code] : kKeyMap)
    io.KeyMap[imguiKey] = code;
  // An empty directory gives an input-only view: no device is created, and endFrame returns at its
  // null check.
  if (directory_.empty())
    return true;
  // The pictures show where the pointer is, as the desktop would.
  io.MouseDrawCursor = true;
  std::error_code ec;
  std::filesystem::create_directories(directory_, ec);
  // The hardware driver is tried first and Warp only when it fails; if both fail, the error is
  // kept for lastError.
  if (graphics::create_device(graphics::DriverType::Hardware, 0, nullptr, 0, graphics::SDK_VERSION, &device_, nullptr,
                              &context_) < 0 &&
      graphics::create_device(graphics::DriverType::Warp, 0, nullptr, 0, graphics::SDK_VERSION, &device_, nullptr,
                              &context_) < 0) {
    std::lock_guard guard(lock_);
    lastError_ = "no device to render the loader's window with";
    return false;
  }
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  if (device_->createTexture2D(w, h, reinterpret_cast<const std::uint32_t*>(pixels), &font_) < 0)
    return false;
  // The renderer finds the font atlas through this texture ID.
  io.Fonts->SetTexID(static_cast<ImTextureID>(font_));
  return true;
}

void WindowView::beginFrame(ImGuiIO& io) {
  if (!prepared_)
    prepare(io);
  // The wheel is reset every frame so that a turn counts once; several turns taken in one frame
  // add up.
  io.MouseWheel = 0;
  std::lock_guard guard(lock_);
  // Moves and wheel turns all at once; a button or key change ends what this frame takes, and waits
  // for the next frame when the pointer moved in this one: widgets see the pointer over them for a
  // frame before the press, as they do when a person moves the mouse and then clicks.
  bool moved = false;
  // For example, with the queue Move, Button down, Button up: frame 1 takes the Move and stops at
  // the Button, frame 2 takes the press, and frame 3 takes the release.
  while (!queue_.empty()) {
    const WindowInput e = queue_.front();
    const bool change = e.kind == WindowInput::Kind::Button || e.kind == WindowInput::Kind::Key;
    if (change && moved)
      return;
    queue_.pop_front();
    switch (e.kind) {
    case WindowInput::Kind::Move:
      io.MousePos = ImVec2(e.x, e.y);
      moved = true;
      continue;
    case WindowInput::Kind::Wheel:
      io.MouseWheel += e.wheel;
      continue;
    case WindowInput::Kind::Char:
      io.AddInputCharacterUTF16(e.ch);
      continue;
    case WindowInput::Kind::Button:
      // A button outside 0 to 2 is consumed but ignored and still ends the frame's input; keys
      // outside 1 to 511 are handled the same way.
      if (e.button >= 0 && e.button < 3)
        io.MouseDown[e.button] = e.down;
      return;
    case WindowInput::Kind::Key:
      if (e.key > 0 && e.key < 512)
        io.KeysDown[e.key] = e.down;
      return;
    }
  }
}

void WindowView::endFrame(const ImDrawData* drawData, int width, int height) {
  ++frames_;
  // frames_ counts skipped frames too, so file names carry frame numbers: with everyNth 3 the
  // files are loader_000003.png, loader_000006.png and so on.
  if (device_ == nullptr || font_ == nullptr || frames_ % everyNth_ != 0)
    return;
  // A new target and view are created for each kept frame and released at its end, also when the
  // write fails.
  graphics::Texture2D* target = nullptr;
  graphics::RenderTargetView* view = nullptr;
  if (device_->createTexture2D(width, height, nullptr, &target) < 0 ||
      device_->createRenderTargetView(target, &view) < 0) {
    if (target != nullptr)
      target->Release();
    return;
  }
  const float background[4] = {0.08f, 0.08f, 0.09f, 1.0f};
  context_->setRenderTargets(1, &view, nullptr);
  context_->clearRenderTargetView(view, background);
  context_->drawImGui(drawData);
  // The target is unbound before its image is read for the PNG.
  context_->setRenderTargets(0, nullptr, nullptr);
  char name[32];
  std::snprintf(name, sizeof name, "loader_%06llu.png", static_cast<unsigned long long>(frames_));
  std::string error;
  // written_ counts only successful writes; a failure keeps its message for lastError.
  if (graphics::write_png(directory_ / name, target->image(), &error)) {
    std::lock_guard guard(lock_);
    ++written_;
  } else {
    std::lock_guard guard(lock_);
    lastError_ = error;
  }
  view->Release();
  target->Release();
}

std::uint64_t WindowView::framesWritten() const {
  // The lock is needed because other threads read this count while the GUI thread writes it.
  std::lock_guard guard(lock_);
  return written_;
}

std::string WindowView::lastError() const {
  std::lock_guard guard(lock_);
  return lastError_;
}

} // namespace sim::loader
