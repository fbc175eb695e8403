// What the ProcessEvent post-hook adds to every event the game dispatches. Nearly all of them are
// blueprint events that drive nothing: those must cost next to nothing over the bare dispatch.

#include "destruction/game.h"
#include "mod/host/engine_sim.h"
#include "mod/host/os.h"
#include "sim/engine/hooks.h"
#include "sim/game/code_image.h"
#include "sim/game/game_executable.h"
#include "sim/game/game_world.h"
#include "sim/loader/output.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

namespace sg = ::sim::game;
namespace se = ::sim::engine;

struct Scene {
  sg::CodeImage image;
  sim::loader::CaptureDevice log;
  std::unique_ptr<sg::GameWorld> world;
  rubble::game::Game game;
  se::Object* cameraManager = nullptr;
  se::Function* getCameraLocation = nullptr;
  se::Object* ambient = nullptr;
  se::Function* receiveTick = nullptr;

  Scene() {
    sg::installGameImage(&image);
    sim::loader::default_devices().push_back(&log);
    world = sg::GameWorld::create({.image = &image});
    if (world == nullptr)
      throw std::runtime_error("no game world");
    char pattern[] = "/tmp/rubble-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    game.Init(rubble::host::utf8ToUtf16(folder.string()));
    std::filesystem::remove_all(folder);
    if (!game.lifecycle.engineBound)
      throw std::runtime_error("the binding failed");
    cameraManager = world->cameraManager();
    getCameraLocation = world->classes().playerCameraManager->findFunction("GetCameraLocation");
    ambient = world->spawnActor(world->classes().ambientActor);
    receiveTick = world->classes().actor->findFunction("ReceiveTick");
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

alignas(16) std::uint8_t block[512];

// A blueprint event with another name: the most common case.
void BM_BareDispatch_OtherEvent(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state)
    benchmark::DoNotOptimize(se::invokeNative(s.cameraManager, s.getCameraLocation, block));
}
BENCHMARK(BM_BareDispatch_OtherEvent);

void BM_HookedDispatch_OtherEvent(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state)
    benchmark::DoNotOptimize(se::processEvent(s.cameraManager, s.getCameraLocation, block));
}
BENCHMARK(BM_HookedDispatch_OtherEvent);

// The tick of an actor that never drives frames: the name matches, its class is answered from
// the cache.
void BM_BareDispatch_IgnoredTick(benchmark::State& state) {
  Scene& s = scene();
  float delta = 0.016f;
  for (auto _ : state)
    benchmark::DoNotOptimize(se::invokeNative(s.ambient, s.receiveTick, &delta));
}
BENCHMARK(BM_BareDispatch_IgnoredTick);

void BM_HookedDispatch_IgnoredTick(benchmark::State& state) {
  Scene& s = scene();
  float delta = 0.016f;
  for (auto _ : state)
    benchmark::DoNotOptimize(se::processEvent(s.ambient, s.receiveTick, &delta));
}
BENCHMARK(BM_HookedDispatch_IgnoredTick);

// The post-hook alone, called as the engine calls it.
void BM_PostHookOnly_OtherEvent(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) {
    s.game.onProcessEvent(rubble::host::toHost(s.cameraManager), rubble::host::toHost(s.getCameraLocation), block);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PostHookOnly_OtherEvent);

void BM_PostHookOnly_IgnoredTick(benchmark::State& state) {
  Scene& s = scene();
  float delta = 0.016f;
  for (auto _ : state) {
    s.game.onProcessEvent(rubble::host::toHost(s.ambient), rubble::host::toHost(s.receiveTick), &delta);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PostHookOnly_IgnoredTick);

} // namespace
