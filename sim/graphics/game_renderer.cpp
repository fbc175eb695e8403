/*
 * Drives the game's swap chain. The constructor creates it, either Direct3D 12 alone or a Direct3D
 * 11 device with its context. When framesPerSecond is above 0, it also starts a render thread that
 * calls renderFrame at a fixed pace. Each frame copies the shared boxes and camera into scene_
 * under sceneLock_, follows the window's size, then draws, presents and wakes waiters on
 * frameLock_. Other threads reach the render thread only through atomics and locks. A recreation
 * request is carried out at the start of the next frame, and a failed resize stops all further
 * presents.
 */
#include "sim/graphics/game_renderer.h"

#include "sim/window/window.h"

#include <chrono>
#include <cstdio>

namespace sim::graphics {

namespace {

// Releases a held reference and always leaves the pointer null, so a second release does nothing
// and a missing view can be told apart.
template <typename T>
void releaseAndClear(T*& object) {
  if (object != nullptr)
    object->Release();
  object = nullptr;
}

} // namespace

GameRenderer::GameRenderer(window::HWND window, Options options)
    : window_(window), options_(options), boxes_(sample_city(5, 1)) {
  // Without a swap chain no render thread starts; ready() then reports false and error() says why.
  if (!createSwapChain())
    return;
  if (options_.framesPerSecond > 0) {
    running_.store(true);
    thread_ = std::thread([this] { renderLoop(); });
  }
}

GameRenderer::~GameRenderer() {
  // The flag is checked only between frames, so join waits for the frame in progress before the
  // swap chain is released under it.
  running_.store(false);
  if (thread_.joinable())
    thread_.join();
  releaseSwapChain();
}

bool GameRenderer::createSwapChain() {
  SwapChain* chain = nullptr;
  HRESULT hr;
  // For Direct3D 12 no device or context is made, so renderFrame later draws into the back
  // buffer's image directly.
  if (options_.direct3d12) {
    hr = create_d3d12_swap_chain(window_, 0, 0, &chain);
  } else {
    SwapChainDesc desc;
    desc.bufferDesc.format = FORMAT_R8G8B8A8_UNORM;
    desc.bufferDesc.refreshRate = Rational{60, 1};
    desc.bufferUsage = USAGE_RENDER_TARGET_OUTPUT;
    desc.bufferCount = 2;
    desc.outputWindow = window_;
    // Feature level 11.1 is preferred and 11.0 accepted; the count 2 passed below must match this
    // array.
    const FeatureLevel levels[] = {FEATURE_LEVEL_11_1, FEATURE_LEVEL_11_0};
    hr = create_device_and_swap_chain(DriverType::Hardware, 0, levels, 2, SDK_VERSION, &desc, &chain, &device_, nullptr,
                                      &context_);
  }
  if (!succeeded(hr)) {
    char text[64];
    std::snprintf(text, sizeof text, "cannot create the game's swap chain (0x%08X)", static_cast<unsigned>(hr));
    error_ = text;
    return false;
  }
  // Published only on success; after a failure swapChain_ stays null and renderFrame draws
  // nothing.
  swapChain_.store(chain);
  return true;
}

void GameRenderer::releaseSwapChain() {
  // Unbinds the targets before the views are released, so the context refers to no view that is
  // about to be freed.
  if (context_ != nullptr)
    context_->setRenderTargets(0, nullptr, nullptr);
  releaseAndClear(view_);
  releaseAndClear(depth_);
  releaseAndClear(context_);
  releaseAndClear(device_);
  // exchange takes the chain and nulls the shared pointer in one step, so the chain is released at
  // most once.
  SwapChain* chain = swapChain_.exchange(nullptr);
  if (chain != nullptr)
    chain->Release();
}

// After the window changed size the game lets go of its buffer views, resizes the buffers to the
// new client area and makes new views. False when the resize failed: the game cannot go on.
bool GameRenderer::followWindowSize() {
  SwapChain* chain = swapChain_.load();
  window::RECT client{};
  SwapChainDesc desc;
  // Failing to read the client rect or the description is not fatal: the frame goes on with the
  // buffers it has.
  if (!window::get_client_rect(window_, &client) || !succeeded(chain->getDesc(&desc)))
    return true;
  // Example: a 1280 x 720 client area against 1920 x 1080 buffers sets sizeChanged; a minimised
  // window with a 0 x 0 client area keeps its old buffers.
  const bool sizeChanged = static_cast<std::uint32_t>(client.right) != desc.bufferDesc.width ||
                           static_cast<std::uint32_t>(client.bottom) != desc.bufferDesc.height;
  if (sizeChanged && client.right > 0 && client.bottom > 0) {
    if (context_ != nullptr)
      context_->setRenderTargets(0, nullptr, nullptr);
    releaseAndClear(view_);
    releaseAndClear(depth_);
    // The views were released just before this, so no view still refers to the old buffers while
    // they are resized.
    const HRESULT hr = chain->resizeBuffers(0, 0, 0, FORMAT_UNKNOWN, 0);
    if (!succeeded(hr)) {
      char text[96];
      std::snprintf(text, sizeof text, "ResizeBuffers failed (0x%08X) - the game's renderer cannot go on",
                    static_cast<unsigned>(hr));
      fail(text);
      return false;
    }
  }
  // Views are rebuilt after a resize and whenever they are missing, as on the first frame or after
  // a recreation; without a device none are made.
  if (device_ != nullptr && view_ == nullptr) {
    Texture2D* buffer = nullptr;
    if (succeeded(chain->getBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer)))) {
      device_->createRenderTargetView(buffer, &view_);
      // The depth buffer takes the back buffer's own size, so the two always match.
      device_->createDepthStencilView(buffer->width(), buffer->height(), &depth_);
      buffer->Release();
    }
  }
  return true;
}

void GameRenderer::fail(std::string why) {
  std::fprintf(stderr, "game renderer: fatal error: %s\n", why.c_str());
  // failed_ is set while the lock is held and after the reason is stored, so fatalError never
  // returns empty once failed_ is seen.
  std::lock_guard<std::mutex> guard(fatalLock_);
  fatal_ = std::move(why);
  failed_.store(true);
}

std::string GameRenderer::fatalError() const {
  std::lock_guard<std::mutex> guard(fatalLock_);
  return fatal_;
}

void GameRenderer::setFullscreen(bool fullscreen, int width, int height) {
  SwapChain* chain = swapChain_.load();
  // Only the full-screen state changes here; the buffers follow on the next frame in
  // followWindowSize.
  if (chain != nullptr)
    chain->table->setFullscreenState(chain, fullscreen ? 1 : 0, nullptr);
  window::resize_window(window_, width, height);
}

void GameRenderer::setOccluded(bool occluded) { occluded_.store(occluded); }

void GameRenderer::setBoxes(std::vector<SceneBox> boxes) {
  std::lock_guard<std::mutex> guard(sceneLock_);
  boxes_ = std::move(boxes);
}

void GameRenderer::setCamera(const SceneCamera& camera) {
  std::lock_guard<std::mutex> guard(sceneLock_);
  camera_ = camera;
  cameraGiven_ = true;
}

bool GameRenderer::projectPoint(const float point[3], float& x, float& y) const {
  std::lock_guard<std::mutex> guard(sceneLock_);
  if (drawnWidth_ <= 0 || drawnHeight_ <= 0)
    return false;
  // Before a camera is given this is the orbit camera of the last drawn frame, so the point
  // matches the picture on screen.
  const SceneCamera camera = cameraGiven_ ? camera_ : scene_.camera;
  return project_point(camera, drawnWidth_, drawnHeight_, point, x, y);
}

void GameRenderer::recreateSwapChain() {
  // Without a render thread the swap happens at once on this thread. Otherwise the render thread
  // does it at the start of its next frame, so the chain is never released mid-frame.
  if (!thread_.joinable()) {
    releaseSwapChain();
    createSwapChain();
    return;
  }
  recreate_.store(true);
}

void GameRenderer::renderFrame() {
  // Reading and clearing happen in one step, so a request made during a recreation is kept for the
  // next frame.
  if (recreate_.exchange(false)) {
    releaseSwapChain();
    createSwapChain();
  }
  SwapChain* chain = swapChain_.load();
  if (chain == nullptr || failed_.load())
    return;
  // PRESENT_TEST shows nothing; its result is stored so lastPresentResult tells when a frame could
  // be shown again. frame_ does not advance, so the orbit pauses.
  if (occluded_.load()) {
    lastPresent_.store(chain->present(0, PRESENT_TEST));
    return;
  }
  if (!followWindowSize())
    return;

  SwapChainDesc desc;
  const bool described = succeeded(chain->getDesc(&desc));
  {
    std::lock_guard<std::mutex> guard(sceneLock_);
    scene_.boxes = boxes_; // assignment keeps the capacity: no allocation once warm
    scene_.camera = cameraGiven_
                        ? camera_
                        : orbit_camera(scene_.boxes, static_cast<double>(frame_) * options_.orbitDegreesPerFrame);
    // Zero when the description could not be read, which makes projectPoint return false.
    drawnWidth_ = described ? static_cast<int>(desc.bufferDesc.width) : 0;
    drawnHeight_ = described ? static_cast<int>(desc.bufferDesc.height) : 0;
  }
  ++frame_;
  // Direct3D 11 draws through the device context; otherwise the scene is drawn straight into the
  // back buffer's image.
  if (context_ != nullptr && view_ != nullptr) {
    // The game binds its targets every frame: whatever was bound before is not its concern.
    context_->setRenderTargets(1, &view_, depth_);
    context_->drawScene(scene_);
  } else if (Texture2D* buffer = back_buffer_of(chain)) {
    draw_scene(buffer->image(), nullptr, scene_);
  }

  // Only successful presents count. The counter is raised under frameLock_, so a waiter cannot
  // miss the notification between its check and its wait.
  const HRESULT hr = chain->present(1, 0);
  lastPresent_.store(hr);
  if (succeeded(hr)) {
    std::lock_guard<std::mutex> guard(frameLock_);
    framesPresented_.fetch_add(1);
    frameDone_.notify_all();
  }
}

bool GameRenderer::waitForFrames(std::uint64_t count, double timeoutSeconds) {
  std::unique_lock<std::mutex> lock(frameLock_);
  // The predicate is checked before any wait, so a count already reached, or 0, returns true at
  // once.
  return frameDone_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                             [&] { return framesPresented_.load() >= count; });
}

void GameRenderer::renderLoop() {
  using clock = std::chrono::steady_clock;
  // Example: 60 frames per second gives a period of about 16.67 ms.
  const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / options_.framesPerSecond));
  auto next = clock::now();
  // Ends when the destructor clears running_ or after a fatal error.
  while (running_.load() && !failed_.load()) {
    renderFrame();
    // Deadlines advance by whole periods from the start, so rounding in the sleeps does not add up
    // over time.
    next += period;
    const auto now = clock::now();
    if (next < now)
      next = now; // a slow frame does not make the following ones rush
    std::this_thread::sleep_until(next);
  }
}

} // namespace sim::graphics
