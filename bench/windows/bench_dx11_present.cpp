// What the overlay adds to the game's real Direct3D 11 Present when it has nothing to draw (no
// menu open, no page asking for frames): dxgi.dll's own Present on a real "UnrealWindow" swap
// chain, first bare, then hooked with the overlay's present detour in front of it. Sync interval
// 0, so the figures are the CPU cost of the call, not the display's refresh.
//
// Benchmarks run in the order they are registered: the bare present is measured before the hooks
// exist, in the same run as the hooked one, and once more after Present's hook is disabled again.
// That last one tells the detour's cost apart from whatever else changed in between (the
// overlay's probe device came and went, the machine's load moved).

#include "hook/hook.h"
#include "mod/host/graphics.h"
#include "mod/host/window.h"
#include "overlay/overlay.h"
#include "overlay/overlay_state.h"

#include <benchmark/benchmark.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <d3d11.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace host = rubble::host;
namespace ov = rubble::overlay;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void pumpMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// The game: its window and swap chain (hardware driver, else WARP), made once for the whole run.
struct Game {
  Game() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ::DefWindowProcW;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"UnrealWindow";
    ::RegisterClassExW(&windowClass);
    RECT frame{0, 0, kWidth, kHeight};
    ::AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    window = ::CreateWindowExW(0, L"UnrealWindow", L"EDF World Brothers", WS_OVERLAPPEDWINDOW, 0, 0,
                               frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr)
      fail("could not create the game window");
    ::ShowWindow(window, SW_SHOW);
    pumpMessages();
    const auto handle = reinterpret_cast<host::WindowHandle>(window);
    if (host::createProbeDevice(handle, host::DriverType::Hardware, device))
      driver = "hardware";
    else if (host::createProbeDevice(handle, host::DriverType::Warp, device))
      driver = "WARP";
    else
      fail("neither the hardware driver nor WARP made a device");
    swapChain = reinterpret_cast<IDXGISwapChain*>(device.swapChain);
    // The first presents of a new swap chain are much slower than the rest (the driver settles
    // in); none of them belongs in the first case's figures.
    for (int i = 0; i < 500; ++i)
      swapChain->Present(0, 0);
    pumpMessages();
    std::fprintf(stderr, "bench_dx11_present: %dx%d swap chain on the %s driver\n", kWidth, kHeight, driver);
  }
  [[noreturn]] static void fail(const char* why) {
    std::fprintf(stderr, "bench_dx11_present: %s\n", why);
    std::exit(1);
  }
  HWND window = nullptr;
  host::ProbeDevice device;
  IDXGISwapChain* swapChain = nullptr;
  const char* driver = "";
};

Game& game() {
  static Game* g = new Game;
  return *g;
}

// The game's presents, one after another on its thread, without waiting for the display.
void presentFrames(benchmark::State& state) {
  IDXGISwapChain* chain = game().swapChain;
  for (auto _ : state) {
    const HRESULT result = chain->Present(0, 0);
    if (FAILED(result)) {
      state.SkipWithError("Present failed");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  pumpMessages();
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(game().driver);
}

int hotkey(void*) { return 0x75; }
void drawPage(void*, float) {}

// The overlay's log on stderr, beside the figures: why a case was skipped shows there.
void logLine(void*, int, const char16_t* text) {
  std::string line;
  for (const char16_t* c = text; *c != 0; ++c)
    line += *c < 0x80 ? static_cast<char>(*c) : '?';
  std::fprintf(stderr, "bench_dx11_present: %s\n", line.c_str());
}

void startOverlay(benchmark::State& state) {
  if (ov::overlay().state.load() == ov::OverlayState::Hosting)
    return;
  ov::OwnPageConfig config{};
  config.id = "bench";
  config.name = "Benchmark page";
  config.GetHotkey = &hotkey;
  config.DrawPage = &drawPage;
  config.Log = &logLine;
  if (!ov::startOverlay(config) || ov::overlay().state.load() != ov::OverlayState::Hosting) {
    state.SkipWithError("the overlay did not hook Present");
    return;
  }
  ov::setOwnPageOpen(false);
  // The first presents find the game's swap chain and set the overlay up on it.
  for (int i = 0; i < 8; ++i)
    game().swapChain->Present(0, 0);
  pumpMessages();
  if (!ov::overlay().swapchainReady.load())
    state.SkipWithError("the overlay did not take up the game's swap chain");
}

void BM_RealPresentBare(benchmark::State& state) { presentFrames(state); }
BENCHMARK(BM_RealPresentBare)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RealPresentThroughDetourDrawingNothing(benchmark::State& state) {
  startOverlay(state);
  if (state.error_occurred())
    return;
  presentFrames(state);
}
BENCHMARK(BM_RealPresentThroughDetourDrawingNothing)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Present's original bytes back; the overlay stays set up on the swap chain, out of the call.
void BM_RealPresentBareAfterUnhooking(benchmark::State& state) {
  namespace hook = rubble::hook;
  void* present = ov::overlay().presentTarget;
  const hook::Status status = present == nullptr ? hook::MH_ERROR_NOT_CREATED : hook::disableHook(present);
  if (status != hook::MH_OK && status != hook::MH_ERROR_DISABLED) { // disabled by an earlier repetition
    state.SkipWithError("Present was not hooked");
    return;
  }
  presentFrames(state);
}
BENCHMARK(BM_RealPresentBareAfterUnhooking)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
