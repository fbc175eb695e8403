// What watching a run costs: the city's frames stepped alone, then with the lab's observer in the
// game's seams (its callbacks run inside every ProcessEvent and construction of the frame). The
// second figure over the first is the observer's share of a frame; a --fast run's report adds the
// stepping loop's own share ("lab overhead percent").
//
// The engine keeps callbacks for the life of the process, so the observed benchmark runs last and
// the world lives until the process ends.

#include "sim/game/scenario.h"
#include "tools/korvex-sim/lab/observer.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

namespace sg = sim::game;

struct City {
  std::unique_ptr<sg::GameWorld> world = sg::GameWorld::create({.seed = 9});
  std::unique_ptr<sg::GameLoop> loop = std::make_unique<sg::GameLoop>(*world, sg::LoopOptions{.realTime = false});
  std::unique_ptr<sg::Scenario> scenario = sg::loadScenario("city", *loop, 9);
  std::unique_ptr<korvex_sim::lab::RunObserver> observer;
};

City& city() {
  static City* c = new City;
  return *c;
}

void BM_CityFrame(benchmark::State& state) {
  City& c = city();
  for (auto _ : state)
    c.loop->step(1);
}
BENCHMARK(BM_CityFrame)->MinTime(2.0);

void BM_CityFrameObserved(benchmark::State& state) {
  City& c = city();
  if (c.observer == nullptr) {
    c.observer = std::make_unique<korvex_sim::lab::RunObserver>(*c.loop, *c.scenario, 1u << 30, nullptr, false);
    c.observer->attachBeforeMods();
    c.observer->attachAfterMods();
  }
  for (auto _ : state)
    c.loop->step(1);
}
BENCHMARK(BM_CityFrameObserved)->MinTime(2.0);

} // namespace
