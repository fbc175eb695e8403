/*
 * Provides performance_seconds from either CLOCK_MONOTONIC or a stepped nanosecond counter.
 * use_stepped_clock seeds the counter from the real clock before it publishes the flag with
 * release ordering, so a reader that acquires the flag sees the seeded value.
 * advance_stepped_clock adds rounded nanoseconds and only has an effect once stepping is on.
 */
#include "sim/window/performance_clock.h"

#include <atomic>
#include <cstdint>
#include <time.h>

namespace sim::window {

namespace {

// Nanoseconds, so a reader on another thread never sees half a double.
std::atomic<bool> g_stepped{false};
std::atomic<std::int64_t> g_steppedNanos{0};

std::int64_t realNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

double performance_seconds() {
  const std::int64_t nanos = g_stepped.load(std::memory_order_acquire) ? g_steppedNanos.load(std::memory_order_acquire)
                                                                       : realNanos();
  return static_cast<double>(nanos) * 1e-9;
}

void use_stepped_clock() {
  if (g_stepped.load())
    return;
  g_steppedNanos.store(realNanos());
  g_stepped.store(true, std::memory_order_release);
}

void advance_stepped_clock(double seconds) {
  if (!g_stepped.load() || !(seconds > 0))
    return;
  // Writing !(seconds > 0) also rejects zero and NaN. The value is rounded to the nearest
  // nanosecond: 1/60 s adds 16666667.
  g_steppedNanos.fetch_add(static_cast<std::int64_t>(seconds * 1e9 + 0.5), std::memory_order_acq_rel);
}

bool stepped_clock() { return g_stepped.load(); }

} // namespace sim::window
