// Stopping the other threads of the process, as the hooks use it through the host seam.

#include "mod/host/os.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace rubble::host {
namespace {

struct Spinner {
  std::atomic<std::uint32_t> id{0};
  std::atomic<std::uint64_t> turns{0};
};

void spin(Spinner& s, const std::atomic<bool>& stop, bool blockAllSignals) {
#ifndef _WIN32
  if (blockAllSignals) {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
  }
#endif
  s.id = currentThreadId();
  while (!stop.load(std::memory_order_relaxed))
    s.turns.fetch_add(1, std::memory_order_relaxed);
#ifndef _WIN32
  if (blockAllSignals) {
    // Takes the stop signals still pending; their rounds are over, so they must not park.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
  }
#endif
}

void waitUntilRunning(const Spinner& s) {
  while (s.id.load() == 0 || s.turns.load() == 0)
    std::this_thread::yield();
}

bool listed(const std::vector<SuspendedThread>& threads, std::uint32_t id) {
  return std::any_of(threads.begin(), threads.end(), [&](const SuspendedThread& t) { return t.id == id; });
}

// What one suspension saw: the threads it listed, and how many turns `watched` made while the
// others were held. A watched thread expected to stand still is given 20 ms to move; one expected
// to run, up to two seconds (on a busy machine it may wait that long for a processor).
struct Suspension {
  bool suspended = false;
  std::vector<SuspendedThread> listed;
  std::uint64_t turnsWhileHeld = 0;
};

Suspension suspendFor(const Spinner& watched, bool expectRunning) {
  Suspension out;
  // Nothing that allocates between suspend and resume: a stopped thread may hold the allocator.
  out.listed.reserve(64);
  out.suspended = suspendOtherThreads();
  if (!out.suspended)
    return out;
  for (const SuspendedThread& t : suspendedThreads())
    if (out.listed.size() < out.listed.capacity())
      out.listed.push_back(t);
  std::uint64_t before = watched.turns;
  timespec pause{0, 1'000'000};
  for (int waited = 0; waited < (expectRunning ? 2000 : 20) && (!expectRunning || watched.turns == before); ++waited)
    nanosleep(&pause, nullptr);
  out.turnsWhileHeld = watched.turns - before;
  resumeSuspendedThreads();
  return out;
}

TEST(ThreadStop, otherThreadsStandStillUntilResumed) {
  std::atomic<bool> stop{false};
  Spinner a, b;
  std::thread ta(spin, std::ref(a), std::cref(stop), false);
  std::thread tb(spin, std::ref(b), std::cref(stop), false);
  waitUntilRunning(a);
  waitUntilRunning(b);

  Suspension seen = suspendFor(a, false);
  ASSERT_TRUE(seen.suspended);
  EXPECT_EQ(seen.turnsWhileHeld, 0u);
  EXPECT_TRUE(listed(seen.listed, a.id));
  EXPECT_TRUE(listed(seen.listed, b.id));
  EXPECT_FALSE(listed(seen.listed, currentThreadId()));
  for (const SuspendedThread& t : seen.listed)
    EXPECT_NE(t.instructionPointer, 0u);
  EXPECT_TRUE(suspendedThreads().empty());

  std::uint64_t resumedFrom = a.turns;
  while (a.turns == resumedFrom)
    std::this_thread::yield();
  stop = true;
  ta.join();
  tb.join();
}

// Threads stop by signals on Linux only; Windows suspends any thread whatever it blocks.
#ifndef _WIN32
TEST(ThreadStop, aThreadBlockingTheSignalIsLeftRunningNotAwaited) {
  std::atomic<bool> stop{false};
  Spinner blocker, normal;
  std::thread tBlocker(spin, std::ref(blocker), std::cref(stop), true);
  std::thread tNormal(spin, std::ref(normal), std::cref(stop), false);
  waitUntilRunning(blocker);
  waitUntilRunning(normal);

  Suspension seen = suspendFor(blocker, true);
  ASSERT_TRUE(seen.suspended);
  EXPECT_GT(seen.turnsWhileHeld, 0u);
  EXPECT_FALSE(listed(seen.listed, blocker.id));
  EXPECT_TRUE(listed(seen.listed, normal.id));

  // The stop signal stays pending in the blocker; a later suspension still works, and when the
  // thread finally takes the stale signal it must not park.
  ASSERT_TRUE(suspendOtherThreads());
  resumeSuspendedThreads();
  stop = true;
  tBlocker.join();
  tNormal.join();
}

// A thread that blocked the stop signal in one round still holds that signal in the next, and is
// sent no other. When it unblocks during that round, the old signal must stop it there: ignored as
// stale, the round would wait for a thread that is never signalled again.
TEST(ThreadStop, aSignalLeftFromAnEarlierRoundStopsTheThreadInTheNext) {
  std::atomic<bool> unblock{false}, stop{false};
  Spinner blocker;
  std::thread t([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    blocker.id = currentThreadId();
    while (!unblock.load())
      blocker.turns.fetch_add(1, std::memory_order_relaxed);
    // Late enough that the next round has found the old signal still queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
    while (!stop.load())
      blocker.turns.fetch_add(1, std::memory_order_relaxed);
  });
  waitUntilRunning(blocker);

  // Expectations only: the thread must be joined whatever happens.
  Suspension first = suspendFor(blocker, true);
  EXPECT_TRUE(first.suspended);
  EXPECT_FALSE(listed(first.listed, blocker.id));

  unblock = true;
  Suspension second = suspendFor(blocker, false);
  EXPECT_TRUE(second.suspended);
  EXPECT_TRUE(listed(second.listed, blocker.id));
  EXPECT_EQ(second.turnsWhileHeld, 0u);
  stop = true;
  t.join();
}
#endif

} // namespace
} // namespace rubble::host
