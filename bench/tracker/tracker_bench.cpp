// What the world model pays per record and frame: a weak reference's liveness test and a key.

#include "core/object_tracker.h"
#include "mod/host/engine_sim.h"
#include "sim/engine/declare.h"

#include <benchmark/benchmark.h>

namespace {

namespace se = ::sim::engine;
using namespace rubble::game;

se::Object* liveObject() {
  // Built once on first use and shared by both benchmarks: installTracker runs before the class is
  // declared and the object constructed in its package.
  static se::Object* object = [] {
    installTracker();
    se::Class* c = se::declareClass({.package = "/Script/TrackerBench", .name = "Thing", .size = 64});
    return se::constructObject(c, se::findOrCreatePackage("/Script/TrackerBench"));
  }();
  return object;
}

void BM_WeakRefGetLive(benchmark::State& state) {
  // The reference is set once outside the loop, so each iteration times only get() on an object
  // that stays alive.
  WeakObjectRef ref;
  ref.set(rubble::host::toHost(liveObject()));
  for (auto _ : state)
    benchmark::DoNotOptimize(ref.get());
}
BENCHMARK(BM_WeakRefGetLive);

void BM_ObjectKey(benchmark::State& state) {
  se::Object* object = liveObject();
  for (auto _ : state)
    benchmark::DoNotOptimize(objectKey(rubble::host::toHost(object)));
}
BENCHMARK(BM_ObjectKey);

} // namespace
