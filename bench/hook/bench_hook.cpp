// The price of a hook on the calling path (target -> relay -> detour -> trampoline -> rest of the
// target, against a direct call), and of patching itself, which stops every other thread.

#include "hook/hook.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

extern "C" int bench_hook_target(int);

namespace {

using Function = int (*)(int);
Function gTrampoline = nullptr;

// What an overlay detour does at the least: pass the call on and return the original's result.
int passThroughDetour(int x) {
  return gTrampoline(x);
}

// Calls go through a pointer the compiler cannot see through, as calls into another module do.
Function opaque(Function f) {
  benchmark::DoNotOptimize(f);
  return f;
}

// A hook on the target for the length of one benchmark.
struct BenchHook {
  bool ok = false;
  explicit BenchHook(bool enable) {
    using namespace rubble::hook;
    (void)initialize();
    ok = createHook(bench_hook_target, passThroughDetour, &gTrampoline) == MH_OK &&
         (!enable || enableHook(reinterpret_cast<void*>(bench_hook_target)) == MH_OK);
  }
  ~BenchHook() { (void)rubble::hook::uninitialize(); }
};

void callInLoop(benchmark::State& state, Function call) {
  int x = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(x = call(x));
}

void BM_DirectCall(benchmark::State& state) {
  callInLoop(state, opaque(bench_hook_target));
}
BENCHMARK(BM_DirectCall);

void BM_CallThroughDetourAndTrampoline(benchmark::State& state) {
  BenchHook hook(true);
  if (!hook.ok)
    return state.SkipWithError("hook failed");
  callInLoop(state, opaque(bench_hook_target));
}
BENCHMARK(BM_CallThroughDetourAndTrampoline);

// The relocated prologue and the jump back alone, as a detour's call of the original costs.
void BM_CallTrampolineOnly(benchmark::State& state) {
  BenchHook hook(false);
  if (!hook.ok)
    return state.SkipWithError("hook failed");
  callInLoop(state, opaque(gTrampoline));
}
BENCHMARK(BM_CallTrampolineOnly);

// One enable and one disable: two rounds of stopping every other thread. Argument: how many
// other threads run, sleeping in a loop (as most of a game's threads do).
void BM_EnableDisable(benchmark::State& state) {
  using namespace rubble::hook;
  std::atomic<bool> stop{false};
  std::vector<std::thread> others;
  for (int i = 0; i < state.range(0); ++i)
    others.emplace_back([&] {
      while (!stop)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    });
  {
    BenchHook hook(false);
    if (!hook.ok)
      state.SkipWithError("hook failed");
    for (auto _ : state) {
      if (!hook.ok || enableHook(reinterpret_cast<void*>(bench_hook_target)) != MH_OK ||
          disableHook(reinterpret_cast<void*>(bench_hook_target)) != MH_OK) {
        state.SkipWithError("patching failed");
        break;
      }
    }
  }
  stop = true;
  for (std::thread& t : others)
    t.join();
}
BENCHMARK(BM_EnableDisable)->Arg(0)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

} // namespace
