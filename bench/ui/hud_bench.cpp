// The CPU side of an overlay frame with the HUD: the statistics panel and 64 integrity labels (and
// six notices) built into draw data, against an overlay frame with nothing to draw, in one run.
// Each reports the allocations per frame once warm: Dear ImGui's (through the overlay context's
// allocator) and the C++ heap's.

#include "core/mod_status.h"
#include "mod/host/os.h"
#include "overlay/imgui_context.h"
#include "overlay/overlay.h"
#include "overlay/overlay_frame.h"
#include "overlay/overlay_state.h"
#include "overlay/render_lock.h"
#include "settings/settings.h"
#include "sim/graphics/game_renderer.h"
#include "sim/window/game_window.h"
#include "ui/hud.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

// The replaced operators pair malloc with free; inlined callers make the compiler doubt it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Counts of calls only, no bytes: every global operator new in the program, and every allocation
// made through the overlay context's allocator.
std::atomic<long long> g_heapAllocations{0};
std::atomic<long long> g_imguiAllocations{0};

} // namespace

void* operator new(std::size_t size) {
  g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
  // Zero bytes become one, since malloc may return null for zero, which would throw as a failure.
  if (void* p = std::malloc(size == 0 ? 1 : size))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace sg = sim::graphics;
namespace sw = sim::window;
namespace ov = rubble::overlay;
using rubble::SettingId;

struct Game {
  // The window is built before the renderer by declaration order, so its handle exists; it is 1280
  // x 720, the same size each frame's FrameInputs gives.
  Game() : window(options()), renderer(window.handle(), manual()) { renderer.renderFrame(); }
  static sw::GameWindow::Options options() {
    sw::GameWindow::Options o;
    o.width = 1280;
    o.height = 720;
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

ov::ImGuiAllocFn g_allocFn = nullptr;
ov::ImGuiFreeFn g_freeFn = nullptr;

// Counts, then forwards to the saved allocator with the same user pointer; g_allocFn is set by
// startOverlay before this is installed, and frees pass through uncounted.
void* countingAlloc(std::size_t size, void* user) {
  g_imguiAllocations.fetch_add(1, std::memory_order_relaxed);
  return g_allocFn(size, user);
}
void countingFree(void* p, void* user) { g_freeFn(p, user); }

void startOverlay() {
  // The static pointer makes setup happen once for all three benchmarks, which share one overlay
  // and one set of counters.
  static Game* game = nullptr;
  if (game != nullptr)
    return;
  game = new Game;
  ov::OwnPageConfig config{};
  config.id = "hud";
  config.name = "HUD";
  config.WantsFrame = [](void*) { return rubble::ui::hudWantsFrames(); };
  config.DrawHud = [](void*, float w, float h, float ratio) { rubble::ui::drawHud(w, h, ratio); };
  ov::startOverlay(config);
  game->renderer.renderFrame(); // the overlay sets itself up on the game's swap chain
  ov::Overlay& o = ov::overlay();
  g_allocFn = o.allocFn;
  g_freeFn = o.freeFn;
  // Swapped in after setup, so setup's allocations stay out of the counts and each frame's
  // ImGuiContextScope gets the counting pair.
  o.allocFn = &countingAlloc;
  o.freeFn = &countingFree;
}

// What the game thread publishes: counters, a camera over a street, 64 labels in view.
void publish(bool labels, bool notices) {
  rubble::ModStatus& s = rubble::modStatus();
  std::lock_guard guard(s.lock);
  s.stats.brokenByShots = 123, s.stats.brokenByBlast = 4567, s.stats.collapses = 12;
  s.stats.watchedBuildings = 64, s.stats.workMsAverage = 0.42f, s.stats.budgetMs = 2.0f;
  s.camera = {0, 0, 1500, -10, 0, 90, true};
  s.labels.clear();
  // Fills up to kMaxIntegrityLabels labels on a grid eight wide: i % 8 steps the first value by
  // 200, i / 8 the second by 700; e.g. i = 9 gives 3200, -1700, 1100, 81, -1 (9 is a multiple of
  // 3) and 0 (not a multiple of 7).
  for (int i = 0; labels && i < static_cast<int>(rubble::kMaxIntegrityLabels); ++i)
    s.labels.push_back({3000.0f + 200.0f * (i % 8), -2400.0f + 700.0f * (i / 8), 1500.0f - 100.0f * (i % 5),
                        90.0f - i, i % 3 == 0 ? -1.0f : 40.0f, static_cast<std::uint8_t>(i % 7 == 0)});
  // Both lists are cleared before refilling, so a call with labels or notices off leaves none from
  // an earlier benchmark behind.
  s.notices.clear();
  for (int i = 0; notices && i < static_cast<int>(rubble::kMaxNotices); ++i)
    s.notices.push_back({"Structural failure: 24 chunks break off", 1.0e12});
  s.statsPublishedAt = rubble::host::performanceSeconds();
}

// Called at the start of every frame; it takes and releases the status lock before the registry
// and render locks are taken, and only restamps the publish time, leaving the published contents
// alone.
void freshStatus() {
  rubble::ModStatus& s = rubble::modStatus();
  std::lock_guard guard(s.lock);
  s.statsPublishedAt = rubble::host::performanceSeconds(); // the game thread's update, every 0.1 s
}

// Shared by the three benchmarks: ten untimed frames, then the timed ones, with allocation counts
// taken around the timed loop only and divided by iterations, e.g. 30 heap allocations over 10
// iterations report 3 per frame.
void runFrames(benchmark::State& state) {
  ov::Overlay& o = ov::overlay();
  double t = 1.0;
  auto frame = [&] {
    freshStatus();
    std::lock_guard registry(o.registryLock);
    std::lock_guard guard(ov::renderLock());
    ov::ImGuiContextScope scope(o.imgui.load(), o.allocFn, o.freeFn, o.allocUserData);
    t += 1.0 / 60;
    ov::buildDrawData(o, ov::FrameInputs{1280, 720, 1.0 / 60, false, 1.0f, t});
    return ImGui::GetDrawData()->TotalVtxCount;
  };
  for (int i = 0; i < 10; ++i) // warm: buffers grown, fonts baked
    frame();
  const long long heapBefore = g_heapAllocations.load(), imguiBefore = g_imguiAllocations.load();
  int vertices = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(vertices = frame());
  const double n = static_cast<double>(state.iterations());
  state.counters["heap_allocs_per_frame"] = static_cast<double>(g_heapAllocations.load() - heapBefore) / n;
  state.counters["imgui_allocs_per_frame"] = static_cast<double>(g_imguiAllocations.load() - imguiBefore) / n;
  // The vertex count of the last timed frame, showing how much each case drew.
  state.counters["vertices"] = vertices;
}

void setHud(bool stats, bool integrity) {
  // Each benchmark sets all three settings, so none inherits the HUD switches left by the one
  // before.
  rubble::settings().set(SettingId::Enabled, 1);
  rubble::settings().set(SettingId::HudStats, stats ? 1.0f : 0.0f);
  rubble::settings().set(SettingId::HudIntegrity, integrity ? 1.0f : 0.0f);
}

// The baseline: both HUD parts switched off and nothing published to draw.
void BM_OverlayFrameNothingToDraw(benchmark::State& state) {
  startOverlay();
  setHud(false, false);
  publish(false, false);
  runFrames(state);
}
BENCHMARK(BM_OverlayFrameNothingToDraw)->Unit(benchmark::kMicrosecond);

void BM_HudFramePanelAnd64Labels(benchmark::State& state) {
  startOverlay();
  setHud(true, true);
  publish(true, false);
  runFrames(state);
}
BENCHMARK(BM_HudFramePanelAnd64Labels)->Unit(benchmark::kMicrosecond);

void BM_HudFramePanel64LabelsAndSixNotices(benchmark::State& state) {
  startOverlay();
  setHud(true, true);
  publish(true, true);
  runFrames(state);
}
BENCHMARK(BM_HudFramePanel64LabelsAndSixNotices)->Unit(benchmark::kMicrosecond);

} // namespace
