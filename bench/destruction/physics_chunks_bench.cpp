// Physics chunks in a battle: 500 chunks break within one second (the game's own weapons, about
// eight a frame) on a block of buildings in front of the camera, with ChunkPhysics on every
// destroyed chunk. Per frame: the mod's own work (its frame's workMs, p50 / p99 / max), the stand-in
// game's physics step for the copies beside it, and the allocations the mod's frame made outside the
// game's functions (the game's own, such as spawning an actor, are the game's business).
//
// Two settings: the defaults (4 copies a frame, 60 alive) and a heavy one (32 a frame, 400 alive).

#include <benchmark/benchmark.h>

#include "destruction/game.h"
#include "game/code_ranges.h"
#include "mod/host/engine_sim.h"
#include "mod/host/os.h"
#include "settings/settings.h"
#include "sim/engine/hooks.h"
#include "sim/engine/object.h"
#include "sim/game/game_executable.h"
#include "sim/game/game_loop.h"
#include "sim/game/random.h"
#include "sim/game/scenario.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

namespace {
// Set while the mod's frame runs; allocations in it outside the game's native code are the mod's.
const std::atomic<bool>* gModFrame = nullptr;
thread_local std::uint64_t tModAllocations = 0;
} // namespace

void* operator new(std::size_t n) {
  if (gModFrame != nullptr && gModFrame->load(std::memory_order_relaxed) && sim::engine::nativeDepth() == 0)
    ++tModAllocations;
  if (void* p = std::malloc(n == 0 ? 1 : n))
    return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace sg = ::sim::game;
using rubble::SettingId;
using rubble::settings;

constexpr int kBreaks = 500;
constexpr int kWarmFrames = 600;  // discovery done, every pool and queue at its size
constexpr int kBattleFrames = 60; // the second the breaks fall in
constexpr int kAfterFrames = 120; // the copies fall and land

sg::CodeImage& sharedImage() {
  static sg::CodeImage* image = [] {
    auto* built = new sg::CodeImage;
    sg::installGameImage(built);
    (void)rubble::game::gameCodeRanges();
    return built;
  }();
  return *image;
}

std::atomic<const sg::GameLoop*> clockLoop{nullptr};
// 1/60 s per game frame plus the game thread's processor time, as the frame benchmark measures.
double frameAndCpuSeconds() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  const sg::GameLoop* loop = clockLoop.load();
  return (loop != nullptr ? static_cast<double>(loop->frames()) / 60.0 : 0.0) + static_cast<double>(cpu.tv_sec) +
         static_cast<double>(cpu.tv_nsec) * 1e-9;
}

double percentile(std::vector<double> v, double share) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(share * static_cast<double>(v.size())))];
}

void battle(benchmark::State& state, int chunksPerFrame, int maxChunks) {
  for (auto _ : state) {
    settings().resetAll();
    auto world = sg::GameWorld::create({.seed = 11, .image = &sharedImage()});
    sg::GameLoop loop(*world, {.realTime = false});
    // Twelve 4 x 4 x 6 towers in two rows, 40-80 m from the camera.
    std::vector<sim::engine::Object*> towers;
    for (int i = 0; i < 12; ++i)
      towers.push_back(world->spawnBuilding(sg::towerShape({(i % 6 - 2.5f) * 2500.0f, (i / 6) * 2500.0f, 0}, 4, 4, 6)));
    if (sim::engine::Object* mode = world->spawnGameMode())
      sim::engine::initGameState(mode);
    world->setCamera({0, -5000, 1500}, {-10, 90, 0}, 75);

    static std::filesystem::path folder = [] {
      char pattern[] = "/tmp/rubble-bench-XXXXXX";
      return std::filesystem::path(::mkdtemp(pattern));
    }();
    auto* game = new rubble::game::Game; // the engine keeps its hooks for the process
    clockLoop = &loop;
    game->clock = &frameAndCpuSeconds;
    game->Init(rubble::host::utf8ToUtf16(folder.string()));
    rubble::Settings& s = settings();
    s.set(SettingId::AutoSave, 0.0f);
    s.set(SettingId::ChunkPhysics, 3.0f);
    s.set(SettingId::BlastEnabled, 0.0f); // exactly the 500 breaks, each one a request
    s.set(SettingId::CollapseRule, 2.0f);
    s.set(SettingId::RuinCollapsePercent, 100.0f);
    s.set(SettingId::ChunksPerFrame, static_cast<float>(chunksPerFrame));
    s.set(SettingId::MaxChunks, static_cast<float>(maxChunks));
    loop.step(kWarmFrames);

    // 500 different chunks, in a random order, a few each frame.
    std::vector<std::pair<sim::engine::Object*, int>> targets;
    for (sim::engine::Object* t : towers)
      for (int c = 0; c < 96; ++c)
        targets.emplace_back(t, c);
    sg::Random pick(5);
    for (std::size_t i = targets.size() - 1; i > 0; --i)
      std::swap(targets[i], targets[static_cast<std::size_t>(pick.uniform(0, static_cast<float>(i) + 0.999f))]);

    // Two battles on different chunks: the first grows the queues and the pool to a battle's size,
    // the second is measured.
    std::vector<double> work, physics;
    std::uint64_t allocationsBefore = 0, madeBefore = 0, skippedBefore = 0;
    int fired = 0;
    for (int round = 0; round < 2; ++round) {
      work.clear();
      physics.clear();
      gModFrame = &game->frame.inTick;
      allocationsBefore = tModAllocations;
      madeBefore = game->counters.physicsChunksMade;
      skippedBefore = game->counters.skippedByBudget;
      for (int f = 0; f < kBattleFrames + kAfterFrames; ++f) {
        const int due = round * kBreaks + (f < kBattleFrames ? (kBreaks * (f + 1)) / kBattleFrames : kBreaks);
        for (; fired < due; ++fired) {
          auto [tower, c] = targets[static_cast<std::size_t>(fired)];
          world->destruction().hitBuilding(tower, world->componentBox(world->chunksOf(tower)[c]).center, 1.0e6f);
        }
        loop.step(1);
        work.push_back(game->frame.workMs);
        physics.push_back(world->physics().lastStepMs());
      }
      gModFrame = nullptr;
    }

    state.counters["mod p50 ms"] = percentile(work, 0.5);
    state.counters["mod p99 ms"] = percentile(work, 0.99);
    state.counters["mod max ms"] = percentile(work, 1.0);
    state.counters["physics p50 ms"] = percentile(physics, 0.5);
    state.counters["physics p99 ms"] = percentile(physics, 0.99);
    state.counters["physics max ms"] = percentile(physics, 1.0);
    state.counters["mod allocs (warm)"] = static_cast<double>(tModAllocations - allocationsBefore);
    state.counters["made"] = static_cast<double>(game->counters.physicsChunksMade - madeBefore);
    state.counters["skipped"] = static_cast<double>(game->counters.skippedByBudget - skippedBefore);
    state.counters["alive"] = game->counters.physicsChunksAlive;
    state.counters["complaints"] = static_cast<double>(world->complaints().size());
    game->shutdown();
    loop.step(1);
  }
}

void BM_ChunkBattleDefaults(benchmark::State& state) { battle(state, 4, 60); }
void BM_ChunkBattleHeavy(benchmark::State& state) { battle(state, 32, 400); }
BENCHMARK(BM_ChunkBattleDefaults)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChunkBattleHeavy)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

