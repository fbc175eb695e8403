// A warm destruction engine must not allocate per check: this binary counts every global allocation
// and runs the per-check work of a full-size building between two readings of the count.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "destruction/rules/action_queue.h"
#include "destruction/rules/scratch.h"
#include "tests/destruction/buildings.h"

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace rubble::destruction {
namespace {

struct Engine {
  DestructionScratch scratch;
  SupportGraph graph;
  ActionQueue actions;
  EffectQueue effects;
  RandomGenerator random;
  double now = 0;
};

// What the engine does for one building per frame: a structural check with its cascade, a blast,
// a shockwave into it, and a pass of the executor over the actions that result.
void checkBuilding(Engine& e, const testing::TestBuilding& b, std::mt19937& rng) {
  DestructionScratch& s = e.scratch;
  s.boxes.clear();
  s.boxes.insert(s.boxes.end(), b.boxes.begin(), b.boxes.end());
  s.flags.clear();
  for (std::size_t i = 0; i < b.boxes.size(); ++i) s.flags.push_back(rng() % 10 == 0 ? 0 : 1);

  findUnsupported(e.graph, s.flags, 2, s.search, s.unsupported);
  s.breakList.assign(s.unsupported.begin(), s.unsupported.end());
  scheduleCascade(s.breakList, s.boxes, 0.12f, 0.08f, e.random, s.heights, s.schedule);
  for (const CascadeBreak& c : s.schedule) {
    Action a;
    a.due = e.now + c.delay;
    a.kind = ActionKind::StructuralBreak;
    a.building = 1;
    a.chunk = c.chunk;
    e.actions.push(a);
  }

  const int hit = static_cast<int>(rng() % b.boxes.size());
  findBlastTargets(s.boxes, s.flags, hit, centre(s.boxes[static_cast<std::size_t>(hit)]), 3000,
                   {BlastShape::Sphere, BlastFalloff::Linear, 800, 0.6f, 200}, s.blastHits);
  for (const BlastHit& h : s.blastHits) {
    Action a;
    a.due = e.now + blastDelay(h.distance);
    a.building = 2;
    a.chunk = h.chunk;
    a.damage = h.damage;
    e.actions.push(a);
  }

  s.effectiveMaxHp.assign(b.boxes.size(), 5000.0f);
  chainHitsFor({-3000, -3000, 0, -100, -100, 3000}, 2000, 1, s.boxes, s.effectiveMaxHp, s.flags, s.chainHits);

  e.now += 1.0;
  e.actions.collectDue(e.now);
  int allowance = 1 << 20;
  e.actions.runReady(allowance, [] { return false; }, [&](const Action& a) {
    EffectRequest r;
    r.due = e.now;
    r.chunk = a.chunk;
    e.effects.push(r);
  });
  e.effects.collectDue(e.now);
  e.effects.dropStale(e.now, 0.5);
  int spawns = 1 << 20;
  e.effects.serveReady(spawns, [](const EffectRequest&) { return true; });
  e.actions.dropBuilding(1);
}

TEST(WarmEngine, ChecksAllocateNothingOnceWarm) {
  const auto building = testing::gridBuilding(16, 16, 16);
  Engine e;
  buildSupportGraph(e.graph, building.boxes, building.fixed, 30, 60, e.scratch.build, e.scratch.search);
  // Arrays grow to the busiest check seen; the warm-up sees the same checks as the measurement.
  std::mt19937 warm(1);
  for (int i = 0; i < 20; ++i) checkBuilding(e, building, warm);

  std::mt19937 rng(1);
  const long before = gAllocations.load();
  for (int i = 0; i < 20; ++i) checkBuilding(e, building, rng);
  buildSupportGraph(e.graph, building.boxes, building.fixed, 20, 60, e.scratch.build, e.scratch.search);
  EXPECT_EQ(gAllocations.load() - before, 0) << "allocations in 20 warm checks and a graph rebuild";
}

TEST(WarmEngine, ReservedScratchMakesEvenTheFirstCheckAllocationFree) {
  std::mt19937 rng(2);
  const auto building = testing::randomBuilding(rng, static_cast<int>(kMaxBuildingChunks));
  Engine e;
  e.scratch.reserve();
  e.actions.reserve(8 * kMaxBuildingChunks);
  e.effects.reserve(8 * kMaxBuildingChunks);
  buildSupportGraph(e.graph, building.boxes, building.fixed, 30, 60, e.scratch.build, e.scratch.search);

  const long before = gAllocations.load();
  checkBuilding(e, building, rng);
  EXPECT_EQ(gAllocations.load() - before, 0);
}

} // namespace
} // namespace rubble::destruction
