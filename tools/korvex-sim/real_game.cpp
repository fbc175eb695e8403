/*
 * Runs the game on real Win32 and Direct3D 11 with three threads that share one State. The
 * constructor starts the window thread and waits under `lock` until the window is published. Only
 * if a window exists does it start the render thread, and it waits again until device creation has
 * succeeded or failed. The render thread loops on resize, draw, present and an optional frame
 * capture every 16 ms. startInput adds a thread that posts scripted messages to the window. stop()
 * joins the threads in reverse dependency order: input, then render, then the window after
 * WM_CLOSE.
 */
#include "tools/korvex-sim/real_game.h"

#include "sim/graphics/image.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <d3d11.h>
#include <dxgi.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace korvex_sim {

namespace sg = sim::graphics;

// Holds everything the threads share. `lock` and `changed` guard only the startup flags,
// `sceneLock` guards only `boxes`, and `errorLock` guards only `lastError`. The rest is either
// atomic or touched by one thread.
struct RealGame::State {
  Options options;
  std::string error;
  HWND window = nullptr;
  // Written by the window thread on WM_SIZE and read by the render thread once per frame.
  std::atomic<int> clientWidth{0}, clientHeight{0};

  std::thread windowThread, renderThread, inputThread;
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::condition_variable changed;
  bool windowStarted = false;
  bool renderStarted = false;
  bool renderOk = false;

  IDXGISwapChain* swapChain = nullptr;
  ID3D11Device* device = nullptr;
  ID3D11DeviceContext* context = nullptr;
  ID3D11Texture2D* staging = nullptr;
  UINT bufferWidth = 0, bufferHeight = 0;

  std::mutex sceneLock;
  // Written by setBoxes from any thread; the render thread copies it into `scene` and never draws
  // from it directly.
  std::vector<sg::SceneBox> boxes;
  sg::Scene scene;
  sg::Image image;
  sg::Image readBack;
  // `presented` counts successful Present calls and `written` counts PNG files saved; both can be
  // read from any thread without a lock.
  std::atomic<std::uint64_t> presented{0}, written{0};
  mutable std::mutex errorLock;
  std::string lastError;

  // Keeps only the first failure, so a Present that fails on every frame cannot bury an earlier,
  // more telling error.
  void fail(std::string why) {
    std::lock_guard guard(errorLock);
    if (lastError.empty())
      lastError = std::move(why);
  }

  // ---- The window thread ----

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // USERDATA is zero until runWindow sets it after CreateWindowExW returns, so messages sent
    // during creation, including an early WM_SIZE, see null. That is why runWindow also sets the
    // client size by hand.
    auto* self = reinterpret_cast<State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_SIZE:
      if (self != nullptr) {
        self->clientWidth = LOWORD(lParam);
        self->clientHeight = HIWORD(lParam);
      }
      return 0;
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    // PostQuitMessage makes GetMessageW return 0, which ends runWindow's pump and so the window
    // thread.
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wParam, lParam);
    }
  }

  void runWindow() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &State::procedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // the arrow
    windowClass.lpszClassName = L"UnrealWindow";
    ::RegisterClassExW(&windowClass);
    // Grows the rectangle so the client area, not the outer frame, is options.width ×
    // options.height (1280 × 720 by default).
    RECT frame{0, 0, options.width, options.height};
    ::AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    HWND created = ::CreateWindowExW(0, L"UnrealWindow", L"EDF World Brothers", WS_OVERLAPPEDWINDOW, 0, 0,
                                     frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                     ::GetModuleHandleW(nullptr), nullptr);
    if (created != nullptr) {
      ::SetWindowLongPtrW(created, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      clientWidth = options.width;
      clientHeight = options.height;
      ::ShowWindow(created, SW_SHOW);
    }
    {
      // The window and the started flag are published under the lock the constructor waits on. The
      // notify happens even when creation failed, so the constructor never waits forever.
      std::lock_guard guard(lock);
      window = created;
      windowStarted = true;
    }
    changed.notify_all();
    if (created == nullptr)
      return;
    // The engine's pump: translate, then dispatch, until the window is gone.
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, and the loop stops on both.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }

  // ---- The render thread ----

  bool createDevice() {
    DXGI_SWAP_CHAIN_DESC desc{};
    // The swap chain starts at the client size the window thread stored, which is the requested
    // size unless a WM_SIZE has already changed it.
    desc.BufferDesc.Width = static_cast<UINT>(clientWidth.load());
    desc.BufferDesc.Height = static_cast<UINT>(clientHeight.load());
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.OutputWindow = window;
    desc.Windowed = TRUE;
    // One buffer whose content outlives the present: the frame read back is the frame shown.
    desc.SwapEffect = DXGI_SWAP_EFFECT_SEQUENTIAL;
    // The hardware driver is tried first and WARP only if that fails; the first success breaks
    // out. Failure is detected by swapChain still being null.
    for (D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
      if (SUCCEEDED(::D3D11CreateDeviceAndSwapChain(nullptr, driver, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &desc,
                                                    &swapChain, &device, nullptr, &context)))
        break;
    }
    if (swapChain == nullptr) {
      error = "no Direct3D 11 device and swap chain on the game window (hardware or WARP)";
      return false;
    }
    // Records the buffer size so followWindowSize can tell whether the client area has changed
    // since.
    bufferWidth = desc.BufferDesc.Width;
    bufferHeight = desc.BufferDesc.Height;
    return true;
  }

  // Nulls every pointer after releasing it, so a second call releases nothing twice.
  void releaseDevice() {
    if (staging != nullptr)
      staging->Release();
    if (context != nullptr)
      context->Release();
    if (device != nullptr)
      device->Release();
    if (swapChain != nullptr)
      swapChain->Release();
    staging = nullptr;
    context = nullptr;
    device = nullptr;
    swapChain = nullptr;
  }

  // As a game does after WM_SIZE: the buffers follow the client area before the next frame.
  bool followWindowSize() {
    const int w = clientWidth.load(), h = clientHeight.load();
    // Skips a zero size, such as WM_SIZE reports for a minimised window, and the unchanged case.
    // Either way the buffers keep their current size.
    if (w <= 0 || h <= 0 || (static_cast<UINT>(w) == bufferWidth && static_cast<UINT>(h) == bufferHeight))
      return true;
    // The staging texture has the old buffer's size. It is dropped here, and writeFrame recreates
    // it from the resized buffer's description.
    if (staging != nullptr) {
      staging->Release();
      staging = nullptr;
    }
    // A buffer count of 0 and DXGI_FORMAT_UNKNOWN keep the swap chain's existing count and format;
    // only the size changes.
    if (FAILED(swapChain->ResizeBuffers(0, static_cast<UINT>(w), static_cast<UINT>(h), DXGI_FORMAT_UNKNOWN, 0))) {
      fail("ResizeBuffers failed");
      return false;
    }
    bufferWidth = static_cast<UINT>(w);
    bufferHeight = static_cast<UINT>(h);
    return true;
  }

  void drawFrame(std::uint64_t frame) {
    {
      std::lock_guard guard(sceneLock);
      // Copies under sceneLock so that setBoxes never waits for a whole frame to be drawn.
      scene.boxes = boxes;
    }
    if (scene.boxes.empty())
      scene.boxes = sg::sample_city(5, 7);
    // The orbit argument grows by 0.2 per frame: frame 10 passes 2.0 and frame 50 passes 10.0.
    scene.camera = sg::orbit_camera(scene.boxes, static_cast<double>(frame) * 0.2);
    // The CPU image is reallocated only when the buffer size has changed.
    if (image.width != static_cast<int>(bufferWidth) || image.height != static_cast<int>(bufferHeight))
      image = sg::Image(static_cast<int>(bufferWidth), static_cast<int>(bufferHeight));
    sg::draw_scene(image, nullptr, scene);
    ID3D11Texture2D* buffer = nullptr;
    if (FAILED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer))))
      return;
    // The row pitch is 4 bytes per R8G8B8A8 pixel, so a 1280-wide buffer uploads 5120 bytes per
    // row.
    context->UpdateSubresource(buffer, 0, nullptr, image.pixels.data(), bufferWidth * 4, 0);
    buffer->Release();
  }

  // The back buffer as presented (with whatever an overlay drew into it), through a staging copy.
  void writeFrame(std::uint64_t number) {
    ID3D11Texture2D* buffer = nullptr;
    if (FAILED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer))))
      return;
    D3D11_TEXTURE2D_DESC desc{};
    buffer->GetDesc(&desc);
    // Created lazily, with the back buffer's own size and format but CPU-readable staging usage,
    // so it matches the buffer as CopyResource requires.
    if (staging == nullptr) {
      desc.Usage = D3D11_USAGE_STAGING;
      desc.BindFlags = 0;
      desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      desc.MiscFlags = 0;
      if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging))) {
        buffer->Release();
        fail("no staging texture to read frames back");
        return;
      }
    }
    context->CopyResource(staging, buffer);
    buffer->Release();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Mapping for read waits until the GPU has finished the copy queued just before.
    if (FAILED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
      fail("the staging texture could not be mapped");
      return;
    }
    // Rows are copied one at a time because mapped.RowPitch can be wider than Width × 4 bytes.
    readBack = sg::Image(static_cast<int>(desc.Width), static_cast<int>(desc.Height));
    for (UINT y = 0; y < desc.Height; ++y)
      std::memcpy(&readBack.pixels[std::size_t{y} * desc.Width], static_cast<const std::uint8_t*>(mapped.pData) + std::size_t{y} * mapped.RowPitch,
                  std::size_t{desc.Width} * 4);
    context->Unmap(staging, 0);
    for (std::uint32_t& p : readBack.pixels)
      p |= 0xFF000000u; // the overlay blends into alpha too; the picture is opaque
    char name[32];
    // The present count is zero-padded to six digits: frame 120 is saved as frame_000120.png.
    std::snprintf(name, sizeof name, "frame_%06llu.png", static_cast<unsigned long long>(number));
    std::string why;
    if (sg::write_png(options.frames / name, readBack, &why))
      written.fetch_add(1);
    else
      fail(why);
  }

  void runRender() {
    // The outcome is published before the loop starts, so the constructor and ready() see a device
    // failure at once.
    const bool ok = createDevice();
    {
      std::lock_guard guard(lock);
      renderOk = ok;
      renderStarted = true;
    }
    changed.notify_all();
    if (!ok)
      return;
    // Each frame sleeps until a fixed target that advances 16 ms at a time. If a frame runs late,
    // the target is already past, so the following frames start without sleeping until the
    // schedule is met again.
    auto next = std::chrono::steady_clock::now();
    // `stopping` is checked once per frame, so stop() waits at most about one frame and its sleep
    // for this thread to end.
    for (std::uint64_t frame = 1; !stopping.load(); ++frame) {
      // A failed resize ends rendering, and the device is then released below.
      if (!followWindowSize())
        break;
      drawFrame(frame);
      // Through the interface table, as every game does: a hooked Present sees this frame.
      const HRESULT result = swapChain->Present(0, 0);
      // A failed Present is recorded and the loop goes on. Only successful presents are counted
      // and can be written.
      if (FAILED(result)) {
        fail("Present failed");
      } else {
        const std::uint64_t number = presented.fetch_add(1) + 1;
        // Numbers count successful presents from 1. With frameEvery 60, presents 60, 120 and so on
        // are saved. An empty frames path or frameEvery 0 saves nothing.
        if (!options.frames.empty() && options.frameEvery != 0 && number % options.frameEvery == 0)
          writeFrame(number);
      }
      next += std::chrono::milliseconds(16);
      std::this_thread::sleep_until(next);
    }
    releaseDevice();
  }

  // ---- Scripted input, through the real message queue ----

  void post(UINT message, WPARAM wParam, LPARAM lParam) { ::PostMessageW(window, message, wParam, lParam); }

  void runInput() {
    // playOnTime is given `stopping`, and each step it plays goes to play().
    playOnTime(options.input, stopping, [this](const InputStep& step) { play(step); });
  }

  void play(const InputStep& step) {
    const LPARAM down = 1, up = static_cast<LPARAM>(0xC0000001u);
    switch (step.kind) {
    case InputStep::Kind::Key:
      // A Key step posts its down and up messages back to back, with nothing between them.
      post(WM_KEYDOWN, static_cast<WPARAM>(step.key), down);
      post(WM_KEYUP, static_cast<WPARAM>(step.key), up);
      break;
    case InputStep::Kind::Down:
      post(WM_KEYDOWN, static_cast<WPARAM>(step.key), down);
      break;
    case InputStep::Kind::Up:
      post(WM_KEYUP, static_cast<WPARAM>(step.key), up);
      break;
    // Sizes the outer window so the client area becomes step.x × step.y. The resulting WM_SIZE
    // updates clientWidth and clientHeight, and the render thread resizes its buffers before its
    // next frame.
    case InputStep::Kind::Resize: {
      RECT frame{0, 0, step.x, step.y};
      ::AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
      ::SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER);
      break;
    }
    default:
      break; // mouse and text are the stand-in window system's; not played here
    }
  }
};

// The render thread is started only after the window is published, because createDevice binds the
// swap chain to `window`.
RealGame::RealGame(Options options) : s_(std::make_unique<State>()) {
  s_->options = std::move(options);
  s_->windowThread = std::thread([this] { s_->runWindow(); });
  std::unique_lock guard(s_->lock);
  s_->changed.wait(guard, [&] { return s_->windowStarted; });
  // When the window fails, no render thread starts and renderOk stays false, so ready() is false.
  // stop() still joins the window thread, which has already returned.
  if (s_->window == nullptr) {
    s_->error = "cannot create the game window";
    return;
  }
  guard.unlock();
  s_->renderThread = std::thread([this] { s_->runRender(); });
  guard.lock();
  // createDevice writes `error` before renderStarted is set under the lock, so the message is
  // visible here once this wait returns.
  s_->changed.wait(guard, [&] { return s_->renderStarted; });
}

RealGame::~RealGame() { stop(); }

// The input thread is joined first because it posts to the window. The render thread is joined
// before the window closes because its swap chain belongs to that window. Only then is WM_CLOSE
// posted, which ends the pump. Every join is guarded, so the destructor's call after an explicit
// stop() does nothing more.
void RealGame::stop() {
  s_->stopping = true;
  if (s_->inputThread.joinable())
    s_->inputThread.join();
  if (s_->renderThread.joinable())
    s_->renderThread.join();
  // Checking joinable skips posting WM_CLOSE once the window thread has been joined, since the
  // window is gone by then.
  if (s_->window != nullptr && s_->windowThread.joinable())
    ::PostMessageW(s_->window, WM_CLOSE, 0, 0);
  if (s_->windowThread.joinable())
    s_->windowThread.join();
}

// Both values were settled before the constructor returned, so this reads them without a lock.
bool RealGame::ready() const { return s_->window != nullptr && s_->renderOk; }
const std::string& RealGame::error() const { return s_->error; }

void RealGame::setBoxes(const std::vector<sg::SceneBox>& boxes) {
  std::lock_guard guard(s_->sceneLock);
  s_->boxes = boxes;
}

// Starts at most one input thread; with an empty script it starts none, and the timing starts at
// this call.
void RealGame::startInput() {
  if (!s_->inputThread.joinable() && !s_->options.input.empty())
    s_->inputThread = std::thread([this] { s_->runInput(); });
}

std::uint64_t RealGame::framesPresented() const { return s_->presented.load(); }
std::uint64_t RealGame::framesWritten() const { return s_->written.load(); }

// Returns a copy taken under errorLock, because the render thread may call fail() at the same
// moment.
std::string RealGame::lastError() const {
  std::lock_guard guard(s_->errorLock);
  return s_->lastError;
}

} // namespace korvex_sim
