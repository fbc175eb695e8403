// What the overlay adds to the game: a present when it draws nothing, against the bare present;
// a window message while the menu is closed, against the game's own procedure; and the CPU side of
// a frame with the universal menu open (the draw data built, without the stand-in's rasteriser).
//
// Benchmarks run in the order they are registered: the bare present is measured before the hooks
// exist, in the same run as the others.

#include "overlay/imgui_context.h"
#include "overlay/overlay.h"
#include "overlay/overlay_frame.h"
#include "overlay/overlay_state.h"
#include "overlay/render_lock.h"
#include "overlay/window_proc.h"
#include "sim/graphics/game_renderer.h"
#include "sim/graphics/swap_chain.h"
#include "sim/window/game_window.h"
#include "sim/window/window.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <mutex>

namespace {

namespace sg = sim::graphics;
namespace sw = sim::window;
namespace ov = rubble::overlay;

// The game: its window and swap chain, made once for the whole run.
struct Game {
  Game() : window(options()), renderer(window.handle(), manual()) { renderer.renderFrame(); }
  static sw::GameWindow::Options options() {
    sw::GameWindow::Options o;
    o.confineCursor = false;
    return o;
  }
  static sg::GameRenderer::Options manual() {
    sg::GameRenderer::Options o;
    o.framesPerSecond = 0;
    o.orbitDegreesPerFrame = 0;
    return o;
  }
  sw::GameWindow window;
  sg::GameRenderer renderer;
};

Game& game() {
  static Game* g = new Game;
  return *g;
}

bool g_pageOn = true;
float g_pageValue = 0.5f;

// A page of the size of the mod's own: a few dozen widgets.
void drawPage(void*, float) {
  for (int i = 0; i < 12; ++i) {
    ImGui::PushID(i);
    ImGui::Checkbox("Setting switched on or off", &g_pageOn);
    ImGui::SliderFloat("A tuning value", &g_pageValue, 0.0f, 1.0f);
    ImGui::TextWrapped("A line of explanation that wraps at the edge of the page like the mod's do.");
    ImGui::PopID();
  }
}

int hotkey(void*) { return 0x75; }

void startOverlay() {
  if (ov::overlay().state.load() == ov::OverlayState::Hosting)
    return;
  ov::OwnPageConfig config{};
  config.id = "bench";
  config.name = "Benchmark page";
  config.GetHotkey = &hotkey;
  config.DrawPage = &drawPage;
  ov::startOverlay(config);
  game().renderer.renderFrame(); // the overlay sets itself up on the game's swap chain
}

sg::SwapChain* swapChain() { return game().renderer.swapChain(); }

void BM_PresentBare(benchmark::State& state) {
  sg::SwapChain* chain = swapChain();
  for (auto _ : state)
    benchmark::DoNotOptimize(chain->present(0, 0));
}
BENCHMARK(BM_PresentBare);

void BM_PresentWithOverlayDrawingNothing(benchmark::State& state) {
  startOverlay();
  ov::setOwnPageOpen(false);
  sg::SwapChain* chain = swapChain();
  for (auto _ : state)
    benchmark::DoNotOptimize(chain->present(0, 0));
}
BENCHMARK(BM_PresentWithOverlayDrawingNothing);

// The CPU side of one frame with the menu open: input fed, every page and the menu built into
// draw data. Rasterising that draw data is the stand-in's work, not the overlay's, and left out.
void BM_OverlayFrameMenuOpenCpuSide(benchmark::State& state) {
  startOverlay();
  ov::Overlay& o = ov::overlay();
  ov::setOwnPageOpen(true);
  double t = 1.0;
  for (auto _ : state) {
    std::lock_guard registry(o.registryLock);
    std::lock_guard guard(ov::renderLock());
    ov::ImGuiContextScope scope(o.imgui.load(), o.allocFn, o.freeFn, o.allocUserData);
    t += 1.0 / 60;
    ov::buildDrawData(o, ov::FrameInputs{1280, 720, 1.0 / 60, true, 1.0f, t});
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  ov::setOwnPageOpen(false);
}
BENCHMARK(BM_OverlayFrameMenuOpenCpuSide)->Unit(benchmark::kMicrosecond);

// The whole present with the menu open, rasteriser included, for comparison.
void BM_PresentWithMenuOpen(benchmark::State& state) {
  startOverlay();
  ov::setOwnPageOpen(true);
  sg::SwapChain* chain = swapChain();
  for (auto _ : state)
    benchmark::DoNotOptimize(chain->present(0, 0));
  ov::setOwnPageOpen(false);
}
BENCHMARK(BM_PresentWithMenuOpen)->Unit(benchmark::kMicrosecond);

// Window messages the game gets while the menu is closed: mouse moves and keys that are no hotkey.
std::intptr_t cheapGameProcedure(sw::HWND, sw::UINT message, sw::WPARAM wParam, sw::LPARAM) {
  return static_cast<std::intptr_t>(message + wParam);
}

constexpr std::uint32_t kMessages[] = {0x0200 /* mouse move */, 0x0100 /* key down */, 0x0101 /* key up */};

struct MessageWindow {
  MessageWindow() {
    sw::register_class(u"BenchWindow", &cheapGameProcedure);
    window = sw::create_window(u"BenchWindow", u"", 0, 0, 64, 64);
  }
  sw::HWND window = nullptr;
};

MessageWindow& messageWindow() {
  static MessageWindow* w = new MessageWindow;
  return *w;
}

void BM_WindowMessageBare(benchmark::State& state) {
  const sw::HWND window = messageWindow().window;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint32_t message = kMessages[i++ % 3];
    benchmark::DoNotOptimize(rubble::host::callWindowProc(&cheapGameProcedure, window, message, 'W', 1));
  }
}
BENCHMARK(BM_WindowMessageBare);

void BM_WindowMessageMenuClosed(benchmark::State& state) {
  startOverlay();
  ov::setOwnPageOpen(false);
  const sw::HWND window = messageWindow().window;
  ov::attachWindow(ov::overlay(), window);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint32_t message = kMessages[i++ % 3];
    benchmark::DoNotOptimize(ov::overlayWindowProc(window, message, 'W', 1));
  }
}
BENCHMARK(BM_WindowMessageMenuClosed);

} // namespace
