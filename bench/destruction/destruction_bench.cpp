// The destruction core against its plain references, on buildings of the largest size the engine
// accepts (4,096 chunks) and of an ordinary one (400 chunks), in several shapes. Each benchmark has
// its reference beside it in the same run, so the ratio holds whatever else the machine is doing.

#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <random>

#include "destruction/rules/action_queue.h"
#include "destruction/rules/scratch.h"
#include "tests/destruction/buildings.h"
#include "tests/destruction/reference.h"

namespace rubble::destruction {
namespace {

using testing::TestBuilding;

// Distances are in engine units of one centimetre, as the existing notes show (30 units = 0.3 m);
// the same tolerances and span go to the core and to its reference, so both work on the same
// graph.
constexpr float kContact = 30.0f; // ContactTolerance 0.3 m
constexpr float kGround = 60.0f;  // GroundTolerance 0.6 m
constexpr int kSpan = 2;          // CantileverSpan

// A label for the report and a factory that builds the building the first time a benchmark asks
// for that shape.
struct Shape {
  const char* name;
  TestBuilding (*make)();
};

// One generator, seeded once and shared by both skyline shapes, so the buildings they get depend
// on the order in which their scenes are first built.
std::mt19937& shapeRng() {
  static std::mt19937 rng(2024);
  return rng;
}

// A tower of 16 x 16 x 15 cubes roofed by 16 storeys of 16 beams as wide as the tower.
TestBuilding beamTower() {
  // 16 x 16 x 15 = 3,840 cubes, and the 16 x 16 beams below bring the total to 4,096.
  TestBuilding b = testing::gridBuilding(16, 16, 15);
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y) {
      // Beam layers start at 15 x 300 = 4,500 and stack 60 units apart; each beam is a strip 200
      // wide in y that spans the full 16 x 200 = 3,200 in x.
      const float z0 = 15 * 300.0f + static_cast<float>(z) * 60.0f;
      b.boxes.push_back({0, static_cast<float>(y) * 200.0f, z0, 16 * 200.0f, static_cast<float>(y + 1) * 200.0f, z0 + 60.0f});
    }
  // Only the grid's flags are kept; the 256 beams get 0.
  b.fixed.resize(b.boxes.size(), 0);
  return b;
}

// 8 x 8 x 8 cells, each holding 8 coinciding boxes.
TestBuilding layeredTower() {
  // 8 x 8 x 8 = 512 cells, each copied 8 times, gives 4,096 boxes.
  const TestBuilding cells = testing::gridBuilding(8, 8, 8);
  TestBuilding b;
  for (const Box& box : cells.boxes)
    for (int l = 0; l < 8; ++l) b.boxes.push_back(box);
  // Every box gets 0 in fixed; the grid's own flags are not carried over.
  b.fixed.assign(b.boxes.size(), 0);
  return b;
}

const Shape kShapes[] = {
    {"block 32x32x4 (4096)", [] { return testing::gridBuilding(32, 32, 4); }},
    {"tower 8x8x64 (4096)", [] { return testing::gridBuilding(8, 8, 64); }},
    {"cube 16x16x16 (4096)", [] { return testing::gridBuilding(16, 16, 16); }},
    {"skyline 16x16 (4096)", [] { return testing::skylineBuilding(shapeRng(), 16, 16, 32, 4096); }},
    {"wall 1x16x256 (4096)", [] { return testing::gridBuilding(1, 16, 256); }},
    {"beam roof 16x16x15+256 (4096)", beamTower},
    {"coinciding 8x8x8 x8 (4096)", layeredTower},
    {"block 10x10x4 (400)", [] { return testing::gridBuilding(10, 10, 4); }},
    {"tower 4x4x25 (400)", [] { return testing::gridBuilding(4, 4, 25); }},
    {"skyline 6x6 (400)", [] { return testing::skylineBuilding(shapeRng(), 6, 6, 20, 400); }},
};
// Ten shapes, so every benchmark applied with allShapes runs ten times.
constexpr int kShapeCount = static_cast<int>(std::size(kShapes));

// A building with its graph, and the state after a heavy hit: a hole blown into one side near the
// bottom, plus a scattering of lost chunks elsewhere.
struct Scene {
  TestBuilding building;
  // Built once in scene() and then only read by the check, distance, blast and shockwave
  // benchmarks.
  SupportGraph graph;
  DestructionScratch scratch;
  std::vector<std::uint8_t> alive;
  // Starts empty and grows over the valid boxes only.
  Box bounds = emptyBox();
};

// Built lazily and cached per shape index for the whole process, so every benchmark and its
// reference read the very same building, graph and damage.
const Scene& scene(int shape) {
  static std::vector<std::unique_ptr<Scene>> scenes(kShapeCount);
  auto& s = scenes[static_cast<std::size_t>(shape)];
  if (s) return *s;
  s = std::make_unique<Scene>();
  s->building = kShapes[shape].make();
  buildSupportGraph(s->graph, s->building.boxes, s->building.fixed, kContact, kGround, s->scratch.build, s->scratch.search);
  for (const Box& b : s->building.boxes)
    if (isValid(b)) grow(s->bounds, b);
  const Box& bounds = s->bounds;
  // The hole is centred on the building's minimum-x face, midway in y and 300 units (3 m) above
  // its lowest point.
  const Vec3 hole{bounds.minX, (bounds.minY + bounds.maxY) * 0.5f, bounds.minZ + 300.0f};
  // A fixed seed, so the same chunks are lost on every run.
  std::mt19937 rng(7);
  s->alive = testing::randomAlive(rng, s->building.boxes.size(), 0.02);
  for (std::size_t i = 0; i < s->building.boxes.size(); ++i)
    if (isValid(s->building.boxes[i]) && distanceToBox(hole, s->building.boxes[i]) < 600.0f) s->alive[i] = 0;
  return *s;
}

// Called after the timing loop, so the label and counters cost nothing in the measured time.
void label(benchmark::State& state, const Scene& s) {
  state.SetLabel(kShapes[state.range(0)].name);
  state.counters["chunks"] = static_cast<double>(s.building.boxes.size());
}

void allShapes(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < kShapeCount; ++i) b->Arg(i);
}

// --- Graph build -------------------------------------------------------------------------------

void BM_GraphBuild_Sweep(benchmark::State& state) {
  const Scene& s = scene(static_cast<int>(state.range(0)));
  // Kept outside the loop, so each rebuild reuses the graph's and scratch's storage, while the
  // all-pairs reference returns a fresh graph each time.
  SupportGraph graph;
  DestructionScratch scratch;
  for (auto _ : state) {
    buildSupportGraph(graph, s.building.boxes, s.building.fixed, kContact, kGround, scratch.build, scratch.search);
    benchmark::DoNotOptimize(graph.edges.data());
  }
  label(state, s);
  // Read from the last build; every iteration builds the same graph.
  state.counters["edges"] = static_cast<double>(graph.edges.size());
}
BENCHMARK(BM_GraphBuild_Sweep)->Apply(allShapes)->Unit(benchmark::kMillisecond);

void BM_GraphBuild_AllPairs(benchmark::State& state) {
  const Scene& s = scene(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    SupportGraph graph = testing::allPairsSupportGraph(s.building.boxes, s.building.fixed, kContact, kGround);
    benchmark::DoNotOptimize(graph.edges.data());
  }
  label(state, s);
}
BENCHMARK(BM_GraphBuild_AllPairs)->Apply(allShapes)->Unit(benchmark::kMillisecond);

// --- Support distances and the structural check ---------------------------------------------------

void BM_SupportDistances_ZeroOne(benchmark::State& state) {
  const Scene& s = scene(static_cast<int>(state.range(0)));
  // Reused across iterations, so only the first call grows its buffers.
  SupportSearch search;
  for (auto _ : state) benchmark::DoNotOptimize(supportDistances(s.graph, s.alive, search).data());
  label(state, s);
}
BENCHMARK(BM_SupportDistances_ZeroOne)->Apply(allShapes)->Unit(benchmark::kMicrosecond);

void BM_SupportDistances_Dijkstra(benchmark::State& state) {
  const Scene& s = scene(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(testing::dijkstraDistances(s.graph, s.alive).data());
  label(state, s);
}
BENCHMARK(BM_SupportDistances_Dijkstra)->Apply(allShapes)->Unit(benchmark::kMicrosecond);

// Distances plus the unsupported search: what one structural check of a building costs.
void BM_StructuralCheck(benchmark::State& state) {
  const Scene& s = scene(static_cast<int>(state.range(0)));
  SupportSearch search;
  std::vector<std::int32_t> unsupported;
  for (auto _ : state) {
    // findUnsupported refills the same vector each time; the counter below reads the result of the
    // last pass.
    findUnsupported(s.graph, s.alive, kSpan, search, unsupported);
    benchmark::DoNotOptimize(unsupported.data());
  }
  label(state, s);
  state.counters["unsupported"] = static_cast<double>(unsupported.size());
}
BENCHMARK(BM_StructuralCheck)->Apply(allShapes)->Unit(benchmark::kMicrosecond);

void BM_StructuralCheck_Reference(benchmark::State& state) {
  const Scene& s = scene(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(testing::referenceUnsupported(s.graph, s.alive, kSpan).data());
  label(state, s);
}
BENCHMARK(BM_StructuralCheck_Reference)->Apply(allShapes)->Unit(benchmark::kMicrosecond);

// --- Blast search ------------------------------------------------------------------------------

// Arg 1: 0 = the default blast (8 m, 24 chunks), 1 = the widest the settings allow (40 m, 200 chunks).
BlastParams blastParams(benchmark::State& state) {
  // 800 units is 8 m and 4,000 is 40 m; the second argument of the run picks between the two.
  return state.range(1) == 0 ? BlastParams{BlastShape::Sphere, BlastFalloff::Linear, 800, 0.6f, 24}
                             : BlastParams{BlastShape::Sphere, BlastFalloff::Linear, 4000, 0.6f, 200};
}

void blastArgs(benchmark::internal::Benchmark* b) {
  // Two runs per shape, default and widest, so twenty runs in all.
  for (int i = 0; i < kShapeCount; ++i) b->Args({i, 0})->Args({i, 1});
}

void BM_BlastSearch(benchmark::State& state) {
  const Scene& s = scene(static_cast<int>(state.range(0)));
  const BlastParams params = blastParams(state);
  std::vector<BlastHit> hits;
  for (auto _ : state) {
    // Both versions get the same centre, the middle of the building's bounds, and the same
    // parameters, so their hit counts can be compared.
    findBlastTargets(s.building.boxes, s.alive, -1, centre(s.bounds), 3000, params, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  label(state, s);
  state.counters["hits"] = static_cast<double>(hits.size());
}
BENCHMARK(BM_BlastSearch)->Apply(blastArgs)->Unit(benchmark::kMicrosecond);

void BM_BlastSearch_BruteForce(benchmark::State& state) {
  const Scene& s = scene(static_cast<int>(state.range(0)));
  const BlastParams params = blastParams(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(testing::bruteForceBlast(s.building.boxes, s.alive, -1, centre(s.bounds), 3000, params).data());
  label(state, s);
}
BENCHMARK(BM_BlastSearch_BruteForce)->Apply(blastArgs)->Unit(benchmark::kMicrosecond);

// --- Shockwave against one neighbour --------------------------------------------------------------

// A 60 m building collapsing 5 m beside the target's -x side: its wave reaches 36 m.
struct Shockwave {
  Box source;
  float radius;
  std::vector<float> hp;
};

Shockwave shockwave(const Scene& s) {
  const Box& bounds = s.bounds;
  Shockwave w;
  // The source spans x from 2,500 to 500 units short of the target's minimum x, a 5 m gap and 20 m
  // deep, 2,000 (20 m) wide in y and 6,000 (60 m) tall.
  w.source = {bounds.minX - 2500, bounds.minY, bounds.minZ, bounds.minX - 500, bounds.minY + 2000, bounds.minZ + 6000};
  w.radius = shockwaveRadius(w.source, 0.6f);
  // Every chunk starts with the same 5,000 hit points for both versions, so they see equal input.
  w.hp.assign(s.building.boxes.size(), 5000.0f);
  return w;
}

void BM_Shockwave(benchmark::State& state) {
  const Scene& s = scene(static_cast<int>(state.range(0)));
  const Shockwave w = shockwave(s);
  std::vector<ChainHit> hits;
  for (auto _ : state) {
    chainHitsFor(w.source, w.radius, 1, s.building.boxes, w.hp, s.alive, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  label(state, s);
  state.counters["hits"] = static_cast<double>(hits.size());
}
BENCHMARK(BM_Shockwave)->Apply(allShapes)->Unit(benchmark::kMicrosecond);

void BM_Shockwave_BruteForce(benchmark::State& state) {
  const Scene& s = scene(static_cast<int>(state.range(0)));
  const Shockwave w = shockwave(s);
  for (auto _ : state)
    benchmark::DoNotOptimize(testing::bruteForceChainHits(w.source, w.radius, 1, s.building.boxes, w.hp, s.alive).data());
  label(state, s);
}
BENCHMARK(BM_Shockwave_BruteForce)->Apply(allShapes)->Unit(benchmark::kMicrosecond);

// --- 10,000 actions through the queue -------------------------------------------------------------

// A collapse's worth of work: 10,000 actions for 40 buildings, due over one second, served in 4 ms
// frames with `ActionsPerFrame` (arg 0) each, until none is left.
constexpr int kActions = 10000;

std::vector<Action> actionBurst() {
  // A fixed seed, so both queue benchmarks serve the same burst.
  std::mt19937 rng(5);
  std::vector<Action> actions(kActions);
  for (Action& a : actions) {
    a.due = std::uniform_real_distribution<double>(0, 1)(rng);
    // Buildings 0 to 39, each placed 1,000 units (10 m) farther than the one before, with chunk
    // indices up to 4,095.
    a.building = rng() % 40;
    a.distance = static_cast<float>(a.building) * 1000.0f;
    a.chunk = static_cast<std::int32_t>(rng() % 4096);
  }
  return actions;
}

void BM_ActionQueue(benchmark::State& state) {
  const auto burst = actionBurst();
  // Built once and reused, while the naive queue is rebuilt every iteration; each iteration drains
  // this one until nothing is pending, so every iteration starts from an empty queue.
  ActionQueue q;
  const int perFrame = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (const Action& a : burst) q.push(a);
    std::int64_t done = 0;
    // Frames advance by 4 ms; since every action is due within one second, everything is collected
    // after 250 frames, and at 24 actions a frame draining 10,000 takes at least 417 frames.
    for (double now = 0; q.pending() > 0; now += 0.004) {
      q.collectDue(now);
      int allowance = perFrame;
      // The allowance is a fresh copy each frame; the sum of chunk indices gives the loop a result
      // that cannot be optimised away.
      q.runReady(allowance, [] { return false; }, [&](const Action& a) { done += a.chunk; });
    }
    benchmark::DoNotOptimize(done);
  }
  // Items are actions served, so the rate can be compared directly with the naive queue.
  state.SetItemsProcessed(state.iterations() * kActions);
}
BENCHMARK(BM_ActionQueue)->Arg(24)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_ActionQueue_Naive(benchmark::State& state) {
  const auto burst = actionBurst();
  const int perFrame = static_cast<int>(state.range(0));
  for (auto _ : state) {
    testing::NaiveQueue q;
    for (const Action& a : burst) q.push(a);
    std::int64_t done = 0;
    for (double now = 0; q.pending() > 0; now += 0.004) {
      q.collectDue(now);
      Action a;
      // Stops at the frame's allowance or as soon as nothing ready is left, matching the allowance
      // given to runReady above.
      for (int k = 0; k < perFrame && q.popReady(a); ++k) done += a.chunk;
    }
    benchmark::DoNotOptimize(done);
  }
  state.SetItemsProcessed(state.iterations() * kActions);
}
BENCHMARK(BM_ActionQueue_Naive)->Arg(24)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace rubble::destruction
