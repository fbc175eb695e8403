// The whole destruction frame in the stand-in game: a city of 168 buildings (50 to 4,096 chunks,
// about 80,000 engine objects) under heavy fire, stepped frame by frame on this thread, with and
// without the mod; the watch pass per building and per chunk; and one slice of the object scan.
//
// The mod's own work per frame is what its frame measures (workMs, against WorkBudgetMs); the
// stand-in game's frame time is the benchmark's time. Allocations are counted with a replaced
// global operator new, during warm frames only.

#include <benchmark/benchmark.h>

#include "core/object_tracker.h"
#include "destruction/game.h"
#include "game/code_ranges.h"
#include "mod/host/engine_sim.h"
#include "mod/host/os.h"
#include "settings/settings.h"
#include "sim/engine/hooks.h"
#include "sim/engine/object.h"
#include "sim/game/game_executable.h"
#include "sim/game/game_loop.h"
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
// Counted per thread: only the game thread's allocations belong to the frames measured.
thread_local std::uint64_t tAllocations = 0;
// Set while the mod's frame runs: allocations inside it are counted apart, the mod's own apart
// from the stand-in game's inside the game functions the frame calls (spawning an actor).
const std::atomic<bool>* gModFrame = nullptr;
thread_local std::uint64_t tModAllocations = 0;
thread_local std::uint64_t tGameAllocationsInModFrame = 0;
} // namespace

void* operator new(std::size_t n) {
  ++tAllocations;
  if (gModFrame != nullptr && gModFrame->load(std::memory_order_relaxed))
    ++(sim::engine::nativeDepth() == 0 ? tModAllocations : tGameAllocationsInModFrame);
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

// One game image for the process: the mod reads the code ranges once.
sg::CodeImage& sharedImage() {
  static sg::CodeImage* image = [] {
    auto* built = new sg::CodeImage;
    sg::installGameImage(built);
    (void)rubble::game::gameCodeRanges();
    return built;
  }();
  return *image;
}

// 14 x 12 lots of 30 m; building sizes cycle through footprints and heights so that chunk counts
// run from 50 to 4,096.
void buildBigCity(sg::GameWorld& world) {
  constexpr int kFootprints[][2] = {{5, 5}, {2, 5}, {4, 4}, {8, 8}, {3, 6}, {6, 6}, {2, 2}};
  constexpr int kFloors[] = {2, 10, 5, 64, 12, 8, 40, 3, 20};
  int n = 0;
  for (int row = 0; row < 12; ++row)
    for (int col = 0; col < 14; ++col, ++n) {
      const int* f = kFootprints[n % 7];
      int floors = kFloors[n % 9];
      while (f[0] * f[1] * floors > 4096)
        --floors;
      while (f[0] * f[1] * floors < 50)
        ++floors;
      sg::BuildingDesc desc = sg::towerShape({(col - 6.5f) * 3000.0f, (row - 5.5f) * 3000.0f, 0}, f[0], f[1], floors);
      desc.id = 1 + n % 118;
      world.spawnBuilding(desc);
    }
  for (int i = 0; i < 120; ++i)
    world.spawnProp(sg::propShape(static_cast<sg::PropKind>(i % 3), {(i % 15 - 7.0f) * 2700.0f + 1500.0f,
                                                                       (i / 15 - 4.0f) * 3000.0f + 1500.0f, 0}));
}

// The engine's clock here: 1/60 s per game frame plus the game thread's own processor time. The
// machine these run on is shared, and wall time inside a frame would charge the mod for every
// moment another process held the core; this is the frame's work as an idle machine would see it.
std::atomic<const sg::GameLoop*> clockLoop{nullptr};
double frameAndCpuSeconds() {
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  const sg::GameLoop* loop = clockLoop.load();
  return (loop != nullptr ? static_cast<double>(loop->frames()) / 60.0 : 0.0) + static_cast<double>(cpu.tv_sec) +
         static_cast<double>(cpu.tv_nsec) * 1e-9;
}

struct City {
  std::unique_ptr<sg::GameWorld> world;
  std::unique_ptr<sg::GameLoop> loop;
  rubble::game::Game* game = nullptr;
};

// A battle: a strike every 20-60 ms, mostly rockets and grenades; the camera above the middle.
City makeCity(bool withMod) {
  settings().resetAll();
  City c;
  c.world = sg::GameWorld::create({.seed = 7, .image = &sharedImage()});
  c.loop = std::make_unique<sg::GameLoop>(*c.world, sg::LoopOptions{.realTime = false});
  buildBigCity(*c.world);
  if (sim::engine::Object* mode = c.world->spawnGameMode())
    sim::engine::initGameState(mode);
  c.world->setCamera({0, -4000, 2500}, {-20, 90, 0}, 75);
  sg::WeaponPlan plan{.rifleShare = 0.2f, .rocketShare = 0.4f, .grenadeShare = 0.3f, .propShare = 0.1f,
                      .minInterval = 0.02f, .maxInterval = 0.06f, .rebuildAfter = 20.0f};
  c.loop->setDirector(sg::weaponDirector(plan, 7));
  if (withMod) {
    static std::filesystem::path folder = [] {
      char pattern[] = "/tmp/rubble-bench-XXXXXX";
      return std::filesystem::path(::mkdtemp(pattern));
    }();
    c.game = new rubble::game::Game; // the engine keeps its hooks for the process
    clockLoop = c.loop.get();
    c.game->clock = &frameAndCpuSeconds;
    c.game->Init(rubble::host::utf8ToUtf16(folder.string()));
    settings().set(SettingId::ActiveRadius, 150.0f);
    settings().set(SettingId::AutoSave, 0.0f);
  }
  c.loop->step(600); // discovery done, a battle under way
  return c;
}

double percentile(std::vector<float> v, double share) {
  if (v.empty())
    return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(share * static_cast<double>(v.size())))];
}

void battleFrames(benchmark::State& state, bool withMod) {
  City c = makeCity(withMod);
  std::vector<float> work;
  work.reserve(100000);
  std::uint64_t allocations = 0;
  gModFrame = c.game != nullptr ? &c.game->frame.inTick : nullptr;
  const std::uint64_t modBefore = tModAllocations;
  const std::uint64_t gameInModBefore = tGameAllocationsInModFrame;
  for (auto _ : state) {
    const std::uint64_t before = tAllocations;
    c.loop->step(1);
    allocations += tAllocations - before;
    if (c.game != nullptr)
      work.push_back(c.game->frame.workMs);
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["allocs/frame"] = static_cast<double>(allocations) / frames;
  gModFrame = nullptr;
  if (c.game != nullptr) {
    state.counters["allocs in mod frame"] = static_cast<double>(tModAllocations - modBefore) / frames;
    state.counters["game allocs in mod frame"] = static_cast<double>(tGameAllocationsInModFrame - gameInModBefore) / frames;
    state.counters["mod p50 ms"] = percentile(work, 0.5);
    state.counters["mod p99 ms"] = percentile(work, 0.99);
    state.counters["mod max ms"] = percentile(work, 1.0);
    state.counters["budget ms"] = settings().value(SettingId::WorkBudgetMs);
    state.counters["watched"] = static_cast<double>(c.game->world.buildingOrder.size());
    state.counters["broken"] = static_cast<double>(c.game->counters.brokenByBlast + c.game->counters.brokenByShots);
    c.game->shutdown();
  }
  state.counters["game chunks broken"] = static_cast<double>(c.world->destruction().tally().chunksBroken);
}

void BM_BattleFrameWithoutMod(benchmark::State& state) { battleFrames(state, false); }
void BM_BattleFrameWithMod(benchmark::State& state) { battleFrames(state, true); }
BENCHMARK(BM_BattleFrameWithoutMod)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BattleFrameWithMod)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// Warm frames of a quiet city: nothing to do but watch. Goal: no allocation at all.
void BM_QuietFrameAllocations(benchmark::State& state) {
  City c = makeCity(true);
  c.loop->setDirector({});
  c.loop->step(120);
  for (int i = 0; i < 200; ++i) // every scratch array at its size
    c.game->tick(rubble::host::toHost(c.world->gameMode()));
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    const std::uint64_t before = tAllocations;
    c.game->tick(rubble::host::toHost(c.world->gameMode()));
    allocations += tAllocations - before;
  }
  state.counters["allocs/frame"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
  c.game->shutdown();
}
BENCHMARK(BM_QuietFrameAllocations)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// One watch pass over every building, all near: per building and per chunk.
void BM_WatchPass(benchmark::State& state) {
  City c = makeCity(true);
  c.loop->setDirector({});
  settings().set(SettingId::ActiveRadius, 3000.0f);
  c.loop->step(10);
  rubble::game::Game& g = *c.game;
  std::size_t chunks = 0;
  for (auto& [key, b] : g.world.buildings)
    chunks += b.chunks.size();
  for (auto _ : state) {
    ++g.frame.tickNumber;
    g.watchPass(g.frame.now, 1.0e30);
  }
  const double buildings = static_cast<double>(g.world.buildingOrder.size());
  state.counters["buildings"] = buildings;
  state.counters["chunks"] = static_cast<double>(chunks);
  state.counters["ns/building"] =
      benchmark::Counter(buildings, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["ns/chunk"] = benchmark::Counter(static_cast<double>(chunks),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  g.shutdown();
}
BENCHMARK(BM_WatchPass)->Iterations(500)->Unit(benchmark::kMicrosecond);

// ---- Support graphs checked for the first time mid-battle -----------------------------------------

// The four 4,096-chunk giants of the big city (a cube tower, a wall one chunk thick, a tower roofed
// by full-width beams, a tower of coinciding boxes) among 60 ordinary buildings, all watched and
// quiet; then a battle in which each giant loses its first chunks (a rocket at its foot) and so is
// checked, and its support graph built, for the first time. The mod's work per frame over 30 s.
void BM_GiantsCheckedMidBattle(benchmark::State& state) {
  settings().resetAll();
  City c;
  c.world = sg::GameWorld::create({.seed = 7, .image = &sharedImage()});
  c.loop = std::make_unique<sg::GameLoop>(*c.world, sg::LoopOptions{.realTime = false});
  const std::vector<sim::engine::Object*> buildings = sg::buildBigCity(*c.world, 60, true);
  if (sim::engine::Object* mode = c.world->spawnGameMode())
    sim::engine::initGameState(mode);
  c.world->setCamera({0, -14000, 6000}, {-20, 90, 0}, 75);
  static std::filesystem::path folder = [] {
    char pattern[] = "/tmp/rubble-bench-XXXXXX";
    return std::filesystem::path(::mkdtemp(pattern));
  }();
  c.game = new rubble::game::Game;
  clockLoop = c.loop.get();
  c.game->clock = &frameAndCpuSeconds;
  c.game->Init(rubble::host::utf8ToUtf16(folder.string()));
  settings().set(SettingId::AutoSave, 0.0f);
  c.loop->step(900); // found and verified, nothing lost yet
  rubble::game::Game& g = *c.game;

  sg::WeaponPlan plan{.rifleShare = 0.2f, .rocketShare = 0.4f, .grenadeShare = 0.3f, .propShare = 0.0f,
                      .minInterval = 0.05f, .maxInterval = 0.2f, .rebuildAfter = 0.0f};
  c.loop->setDirector(sg::weaponDirector(plan, 11));
  const float start = c.world->timeSeconds();
  for (int i = 0; i < 4; ++i) {
    const sg::Box foot = c.world->componentBox(c.world->chunksOf(buildings[static_cast<std::size_t>(i)])[0]);
    c.loop->queueStrike(start + 1.0f + 2.0f * static_cast<float>(i), {.weapon = sg::Weapon::Rocket, .point = foot.center, .damage = 20000});
  }

  std::vector<float> work;
  work.reserve(4000);
  int checkFrames = 0;
  float worstWithCheck = 0;
  for (auto _ : state) {
    const bool checking = g.structureJob.building != 0;
    c.loop->step(1);
    work.push_back(g.frame.workMs);
    // A frame that began with a check running, or ended with one: graph work was done in it.
    if (checking || g.structureJob.building != 0) {
      checkFrames += 1;
      worstWithCheck = std::max(worstWithCheck, g.frame.workMs);
    }
  }
  int giantsBuilt = 0;
  for (int i = 0; i < 4; ++i)
    if (const auto* r = g.findBuilding(rubble::game::objectKey(rubble::host::toHost(buildings[static_cast<std::size_t>(i)]))))
      giantsBuilt += r->supportGraph.built ? 1 : 0;
  state.counters["mod p50 ms"] = percentile(work, 0.5);
  state.counters["mod p99 ms"] = percentile(work, 0.99);
  state.counters["mod max ms"] = percentile(work, 1.0);
  state.counters["budget ms"] = settings().value(SettingId::WorkBudgetMs);
  state.counters["giant graphs built"] = giantsBuilt;
  state.counters["frames a check ran on"] = checkFrames;
  state.counters["max ms of those"] = worstWithCheck;
  state.counters["structural breaks"] = static_cast<double>(g.counters.brokenByStructure);
  state.counters["collapses"] = g.counters.collapses;
  g.shutdown();
}
BENCHMARK(BM_GiantsCheckedMidBattle)->Iterations(1800)->Unit(benchmark::kMicrosecond);

// The whole engine over two minutes of battle as the city grows: the mod's work per frame for 10,
// 50, 150 and 300 watched buildings of the city's shapes (35 to 160 chunks each), all near.
void BM_CostByWatchedBuildings(benchmark::State& state) {
  settings().resetAll();
  City c;
  c.world = sg::GameWorld::create({.seed = 7, .image = &sharedImage()});
  c.loop = std::make_unique<sg::GameLoop>(*c.world, sg::LoopOptions{.realTime = false});
  sg::buildBigCity(*c.world, static_cast<int>(state.range(0)), false);
  if (sim::engine::Object* mode = c.world->spawnGameMode())
    sim::engine::initGameState(mode);
  c.world->setCamera({0, -4000, 2500}, {-20, 90, 0}, 75);
  static std::filesystem::path folder = [] {
    char pattern[] = "/tmp/rubble-bench-XXXXXX";
    return std::filesystem::path(::mkdtemp(pattern));
  }();
  c.game = new rubble::game::Game;
  clockLoop = c.loop.get();
  c.game->clock = &frameAndCpuSeconds;
  c.game->Init(rubble::host::utf8ToUtf16(folder.string()));
  settings().set(SettingId::AutoSave, 0.0f);
  sg::WeaponPlan plan{.rifleShare = 0.2f, .rocketShare = 0.4f, .grenadeShare = 0.3f, .propShare = 0.0f,
                      .minInterval = 0.05f, .maxInterval = 0.2f, .rebuildAfter = 20.0f};
  c.loop->setDirector(sg::weaponDirector(plan, 7));
  c.loop->step(600);
  std::vector<float> work;
  work.reserve(8000);
  double total = 0;
  for (auto _ : state) {
    c.loop->step(1);
    work.push_back(c.game->frame.workMs);
    total += c.game->frame.workMs;
  }
  state.counters["watched"] = static_cast<double>(c.game->world.buildingOrder.size());
  state.counters["mod mean ms"] = total / static_cast<double>(work.size());
  state.counters["mod p50 ms"] = percentile(work, 0.5);
  state.counters["mod p99 ms"] = percentile(work, 0.99);
  state.counters["mod max ms"] = percentile(work, 1.0);
  state.counters["broken"] = static_cast<double>(c.game->counters.brokenByShots + c.game->counters.brokenByBlast +
                                                 c.game->counters.brokenByStructure + c.game->counters.brokenByChain);
  c.game->shutdown();
}
BENCHMARK(BM_CostByWatchedBuildings)->Arg(10)->Arg(50)->Arg(150)->Arg(300)->Iterations(7200)->Unit(benchmark::kMicrosecond);

// One slice of the object scan: 30,000 slots classified.
void BM_ScanSlice(benchmark::State& state) {
  City c = makeCity(true);
  c.loop->setDirector({});
  rubble::game::Game& g = *c.game;
  for (auto _ : state) {
    g.world.scanComplete = false;
    g.world.scanCursor = 0;
    g.Discover(g.frame.now);
  }
  state.counters["objects"] = static_cast<double>(rubble::host::objectArraySize());
  g.shutdown();
}
BENCHMARK(BM_ScanSlice)->Iterations(300)->Unit(benchmark::kMicrosecond);

} // namespace
