// What a ProcessEvent costs on its own, and what each registered post-callback adds to it: the
// yardstick for the mod's own ProcessEvent hook.
//
// Registrations last for the process, so the callback counts only grow: the runs go 0, 1, 4, 16.

#include "mod/host/engine_sim.h"
#include "sim/engine/declare.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>

namespace {

namespace se = ::sim::engine;

void addOne(se::Object*, void* params) { ++*static_cast<std::int32_t*>(params); }

void countCall(void* user, se::Object*, se::Function*, void*) { ++*static_cast<std::uint64_t*>(user); }

struct Setup {
  se::Object* object = nullptr;
  se::Function* function = nullptr;
  int callbacks = 0;
  std::uint64_t callbackCalls = 0;

  Setup() {
    se::Class* actor = se::declareClass(
        {.package = "/Script/Bench", .name = "Actor", .super = nullptr, .size = 512,
         .functions = {{.name = "AddOne", .native = &addOne, .params = {{.name = "Value", .kind = se::PropertyKind::Int}}}}});
    object = se::constructObject(actor, nullptr);
    function = actor->findFunction("AddOne");
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_NativeCallDirect(benchmark::State& state) {
  Setup& s = setup();
  se::NativeFunction volatile native = s.function->native;
  std::int32_t value = 0;
  for (auto _ : state)
    native(s.object, &value);
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_NativeCallDirect);

// The refusal checks and the call, without telling any callback.
void BM_InvokeNative(benchmark::State& state) {
  Setup& s = setup();
  std::int32_t value = 0;
  for (auto _ : state)
    se::invokeNative(s.object, s.function, &value);
  benchmark::DoNotOptimize(value);
}
BENCHMARK(BM_InvokeNative);

void BM_ProcessEvent(benchmark::State& state) {
  Setup& s = setup();
  auto wanted = static_cast<int>(state.range(0));
  if (s.callbacks > wanted) {
    state.SkipWithError("more callbacks are registered already; run the counts in rising order");
    return;
  }
  while (s.callbacks < wanted) {
    if (!se::registerProcessEventPostCallback(&countCall, &s.callbackCalls)) {
      state.SkipWithError("the engine took no more callbacks");
      return;
    }
    ++s.callbacks;
  }
  std::int32_t value = 0;
  for (auto _ : state)
    rubble::host::processEvent(rubble::host::toHost(s.object), rubble::host::toHost(s.function), &value);
  benchmark::DoNotOptimize(value);
  state.counters["callbacks"] = wanted;
}
BENCHMARK(BM_ProcessEvent)->Arg(0)->Arg(1)->Arg(4)->Arg(16);

} // namespace
