// A frame of the universal menu with the mod page's Overview tab open: the CPU time to build the
// draw data (input, the menu's list, the page, up to ImGui::Render; the stand-in's rasteriser left
// out), and what the frame allocates once warm - through operator new (our code) and through Dear
// ImGui's allocator (its own buffers).

#include "core/mod_status.h"
#include "overlay/imgui_context.h"
#include "overlay/overlay.h"
#include "overlay/overlay_frame.h"
#include "overlay/overlay_state.h"
#include "overlay/render_lock.h"
#include "settings/settings.h"
#include "sim/graphics/game_renderer.h"
#include "sim/window/game_window.h"
#include "ui/mod_page.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>

namespace {
// Totals of every call of the replaced global operator new from any code in the program; relaxed
// order suffices since they are only read as differences after the frames.
std::atomic<std::uint64_t> g_news{0};
std::atomic<std::uint64_t> g_newBytes{0};
} // namespace

void* operator new(std::size_t size) {
  g_news.fetch_add(1, std::memory_order_relaxed);
  g_newBytes.fetch_add(size, std::memory_order_relaxed);
  // A zero-byte request becomes one byte, because malloc may return null for zero, which would be
  // taken as failure and throw.
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
// Both plain and sized delete return memory to free, pairing with the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace sg = sim::graphics;
namespace sw = sim::window;
namespace ov = rubble::overlay;

struct Game {
  // Members are built in declaration order, so the window exists and has a handle before the
  // renderer is built from it.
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

std::atomic<std::uint64_t> g_imguiAllocs{0};
std::atomic<std::uint64_t> g_imguiBytes{0};
// The overlay's own allocator pair, saved by start so the counting wrappers can forward to it.
ov::ImGuiAllocFn g_alloc = nullptr;
ov::ImGuiFreeFn g_free = nullptr;

void* countingAlloc(std::size_t size, void* user) {
  g_imguiAllocs.fetch_add(1, std::memory_order_relaxed);
  g_imguiBytes.fetch_add(size, std::memory_order_relaxed);
  return g_alloc(size, user);
}
// Frees are forwarded uncounted; only allocations are reported.
void countingFree(void* p, void* user) { g_free(p, user); }

void drawPage(void*, float) { rubble::ui::drawModPage(/*inHostTab=*/false); }
int hotkey(void*) { return 0x75; }

// Fills the shared status under its lock so the Overview tab has a status line, mode text and
// statistics to draw.
void publishBusyCity() {
  rubble::ModStatus& s = rubble::modStatus();
  std::lock_guard guard(s.lock);
  s.statusLine = "Active: 168 buildings (40 near), 12000 chunks watched, 300 props tuned.";
  s.modeText = "Offline: every setting applies.";
  s.offline = true;
  s.stats.brokenByShots = 1234;
  s.stats.collapses = 12;
  s.stats.workMs = 1.2f;
}

void start(Game& game) {
  ov::OwnPageConfig config{};
  config.id = "voxel";
  config.name = "Korvex Zevid Izizivaroro";
  config.version = "1.0.5";
  config.GetHotkey = &hotkey;
  config.DrawPage = &drawPage;
  ov::startOverlay(config);
  game.renderer.renderFrame(); // the overlay sets itself up on the game's swap chain
  ov::Overlay& o = ov::overlay();
  // The swap comes after the overlay is set up, so its setup is not counted; each frame passes
  // o.allocFn to ImGuiContextScope, so frame allocations go through countingAlloc.
  g_alloc = o.allocFn;
  g_free = o.freeFn;
  o.allocFn = &countingAlloc;
  o.freeFn = &countingFree;
  publishBusyCity();
}

void BM_MenuFrameOverviewCpuSide(benchmark::State& state) {
  // The game lives for the process; start runs only while the overlay is not Hosting, so repeated
  // runs of this benchmark reuse one overlay.
  static Game* game = new Game;
  if (ov::overlay().state.load() != ov::OverlayState::Hosting)
    start(*game);
  ov::Overlay& o = ov::overlay();
  ov::setOwnPageOpen(true);
  double t = 1.0;
  auto frame = [&] {
    // Both locks are taken in the same order in every frame, and the scope is handed the overlay's
    // context with the counting allocator pair for the build.
    std::lock_guard registry(o.registryLock);
    std::lock_guard guard(ov::renderLock());
    ov::ImGuiContextScope scope(o.imgui.load(), o.allocFn, o.freeFn, o.allocUserData);
    t += 1.0 / 60;
    ov::buildDrawData(o, ov::FrameInputs{1280, 720, 1.0 / 60, true, 1.0f, t});
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  };
  for (int i = 0; i < 120; ++i) // warm: the buffers have grown to the page's size
    frame();
  // Snapshots before the timed loop; the differences after it over the iteration count give
  // per-frame averages, e.g. 240 new calls over 120 iterations report 2 per frame.
  const std::uint64_t news = g_news.load(), newBytes = g_newBytes.load();
  const std::uint64_t imguiAllocs = g_imguiAllocs.load(), imguiBytes = g_imguiBytes.load();
  for (auto _ : state)
    frame();
  const double frames = static_cast<double>(state.iterations());
  state.counters["new_per_frame"] = static_cast<double>(g_news.load() - news) / frames;
  state.counters["new_bytes_per_frame"] = static_cast<double>(g_newBytes.load() - newBytes) / frames;
  state.counters["imgui_allocs_per_frame"] = static_cast<double>(g_imguiAllocs.load() - imguiAllocs) / frames;
  state.counters["imgui_bytes_per_frame"] = static_cast<double>(g_imguiBytes.load() - imguiBytes) / frames;
  ov::setOwnPageOpen(false);
}
BENCHMARK(BM_MenuFrameOverviewCpuSide)->Unit(benchmark::kMicrosecond);

} // namespace
