/*
 * Checks the destruction executor's queues against worked cases and a reference queue. An
 * ActionQueue keeps pushed actions waiting until collectDue moves those due by a given time into
 * the ready list, ordered by distance and then by push order. runReady runs ready actions under an
 * allowance and a lateness callback, and dropBuilding removes a building's actions from both
 * stages. EffectQueue follows the same push and collectDue path, adding dropStale and a serveReady
 * in which only successes spend the allowance.
 */
#include "destruction/rules/action_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/destruction/reference.h"

namespace rubble::destruction {
namespace {

Action action(double due, float distance, std::uint64_t building, std::int32_t chunk = 0) {
  Action a;
  a.due = due;
  a.distance = distance;
  a.building = building;
  a.chunk = chunk;
  return a;
}

// Lists the ready actions by chunk in serving order, so each test can compare the order against a
// literal vector.
std::vector<std::int32_t> readyChunks(const ActionQueue& q) {
  std::vector<std::int32_t> chunks;
  for (const Action& a : q.ready()) chunks.push_back(a.chunk);
  return chunks;
}

// Never reports the frame budget as spent, so only the allowance limits a pass.
constexpr auto kNeverLate = [] { return false; };

TEST(ActionQueue, WaitsForTheDueTimeThenServesNearestFirstInQueueOrder) {
  ActionQueue q;
  q.push(action(0.1, 10, 1, 0)); // nearest, but a blast still on its way
  q.push(action(0.0, 500, 2, 1));
  q.push(action(0.0, 50, 3, 2));
  q.push(action(0.0, 500, 4, 3)); // same distance as chunk 1, queued later
  // At 0.05 chunk 0 still waits. Chunk 2 at distance 50 leads, and the two at 500 keep push order.
  // pending counts waiting and ready actions alike.
  q.collectDue(0.05);
  EXPECT_EQ(readyChunks(q), (std::vector<std::int32_t>{2, 1, 3}));
  EXPECT_EQ(q.pending(), 4u);

  int allowance = 1;
  std::vector<std::int32_t> ran;
  // Allowance 1 runs only the nearest ready action and leaves the allowance at zero.
  q.runReady(allowance, kNeverLate, [&](const Action& a) { ran.push_back(a.chunk); });
  q.collectDue(0.1);
  EXPECT_EQ(readyChunks(q), (std::vector<std::int32_t>{0, 1, 3})) << "new arrivals sorted in with the rest";
  EXPECT_EQ(ran, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(q.pending(), 3u);
}

TEST(ActionQueue, RunsWithinTheAllowanceAndAtLeastTwoPastTheDeadline) {
  struct Case {
    const char* name;
    int allowance;
    bool late; // the budget is already used up
    int ready;
    int ran;
  };
  const Case cases[] = {
      {"allowance 4", 4, false, 10, 4},
      {"budget used up", 24, true, 10, 2},
      {"budget used up, allowance 1", 1, true, 10, 1},
      {"less work than allowance", 10, false, 3, 3},
      {"one action, budget used up", 2, true, 1, 1},
  };
  for (const Case& c : cases) {
    ActionQueue q;
    for (int i = 0; i < c.ready; ++i) q.push(action(0, static_cast<float>(i), 1, i));
    q.collectDue(0);
    int allowance = c.allowance;
    int deadlineAsked = 0;
    const int ran = q.runReady(
        allowance, [&] { ++deadlineAsked; return c.late; }, [](const Action&) {});
    EXPECT_EQ(ran, c.ran) << c.name;
    EXPECT_EQ(allowance, c.allowance - c.ran) << c.name;
    EXPECT_EQ(q.pending(), static_cast<std::size_t>(c.ready - c.ran)) << c.name;
    EXPECT_EQ(q.executed(), 0u) << c.name;
    // The first two actions run without asking the deadline, and it is asked before each later one
    // while work and allowance remain. Allowance 4 asks twice. With the budget used up and
    // allowance 24, it asks once before the third action, hears late and stops at two.
    EXPECT_EQ(deadlineAsked, std::max(0, std::min(c.ran + (c.late ? 1 : 0), c.ready) - 2)) << c.name;
  }
}

TEST(ActionQueue, ExecutingMayQueueAndDropWithoutDisturbingThePass) {
  ActionQueue q;
  // Building 7's actions interleave with building 8's; the first one executed collapses building 7.
  for (int i = 0; i < 6; ++i) q.push(action(0, static_cast<float>(i), i % 2 == 0 ? 7 : 8, i));
  q.push(action(5, 0, 7, 100)); // still waiting in the heap
  q.collectDue(0);
  int allowance = 10;
  std::vector<std::int32_t> ran;
  q.runReady(allowance, kNeverLate, [&](const Action& a) {
    ran.push_back(a.chunk);
    if (a.chunk == 0) {
      EXPECT_EQ(q.dropBuilding(7), 3u); // chunks 2, 4 and 100; chunk 0 already left
      q.push(action(0, 0, 9, 50));      // due now, but waits for the next pass
    }
  });
  // The pass skips the dropped chunks 2 and 4 and does not reach chunk 50, pushed mid-pass, which
  // is then the only pending action.
  EXPECT_EQ(ran, (std::vector<std::int32_t>{0, 1, 3, 5}));
  EXPECT_EQ(q.pending(), 1u);
  q.collectDue(10);
  EXPECT_EQ(readyChunks(q), (std::vector<std::int32_t>{50}));
}

TEST(ActionQueue, DroppingABuildingKeepsTheOrderOfTheRest) {
  ActionQueue q;
  std::mt19937 rng(3);
  for (int i = 0; i < 200; ++i)
    q.push(action(std::uniform_int_distribution<int>(0, 20)(rng) * 0.05, static_cast<float>(rng() % 7), rng() % 5, i));
  q.collectDue(0.3);
  // The copy is taken after a partial collect, so building 2 has actions both ready and still
  // waiting when it is dropped.
  ActionQueue copy = q;
  q.dropBuilding(2);
  q.collectDue(1e9);
  copy.collectDue(1e9);
  std::vector<std::int32_t> expected;
  for (const Action& a : copy.ready())
    if (a.building != 2) expected.push_back(a.chunk);
  EXPECT_EQ(readyChunks(q), expected);
}

TEST(EffectQueue, LateRequestsAreDroppedAndOnlySuccessesUseTheAllowance) {
  EffectQueue q;
  const double due[] = {10.0 - 0.6, 10.0 - 0.4, 10.0, 10.0, 10.0};
  for (int i = 0; i < 5; ++i) {
    EffectRequest r;
    r.due = due[i];
    r.distance = static_cast<float>(i);
    r.chunk = i;
    q.push(r);
  }
  q.collectDue(10.0);
  EXPECT_EQ(q.dropStale(10.0, 0.5), 1u) << "0.6 s late goes, 0.4 s late stays";
  int allowance = 2;
  std::vector<std::int32_t> served;
  // Served nearest first: chunk 1 brings the allowance to 1, chunk 2 fails and spends nothing, and
  // chunk 3 brings it to 0. consumed counts all three taken off, and chunk 4 stays pending.
  const int consumed = q.serveReady(allowance, [&](const EffectRequest& r) {
    served.push_back(r.chunk);
    return r.chunk != 2; // chunk 2 could not be copied
  });
  EXPECT_EQ(served, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(consumed, 3);
  EXPECT_EQ(allowance, 0);
  EXPECT_EQ(q.pending(), 1u);
}

TEST(ActionQueue, NaNKeysCannotWedgeTheQueue) {
  ActionQueue q;
  // A NaN due time still counts as due when collecting at time zero.
  q.push(action(std::nan(""), std::nanf(""), 1, 0));
  q.push(action(0, 5, 1, 1));
  q.push(action(0, 1e10f, 1, 2));
  q.collectDue(0);
  EXPECT_EQ(readyChunks(q), (std::vector<std::int32_t>{1, 0, 2})) << "unknown distance sorts as 1e9 cm";
}

TEST(ActionQueue, MatchesANaiveQueueThroughRandomFrames) {
  std::mt19937 rng(99);
  ActionQueue q;
  testing::NaiveQueue naive;
  std::vector<std::int64_t> got, want;
  double now = 0;
  // What executing an action does, decided by its sequence so both queues do the same.
  const auto consequence = [](const Action& a, double t, auto&& push, auto&& drop) {
    if (a.sequence % 7 == 3) drop(a.building);
    if (a.sequence % 5 == 1) push(action(t + static_cast<double>(a.sequence % 3) * 0.02, static_cast<float>((a.sequence * 37) % 50), static_cast<std::uint64_t>(a.sequence % 4)));
  };
  for (int frame = 0; frame < 3000; ++frame) {
    now += 0.016;
    // Up to five arrivals per 16 ms frame, each due up to 0.19 s ahead and spread over four
    // buildings.
    const int arrivals = static_cast<int>(rng() % 6);
    for (int i = 0; i < arrivals; ++i) {
      const Action a = action(now + (rng() % 20) * 0.01, static_cast<float>(rng() % 50), rng() % 4);
      q.push(a);
      naive.push(a);
    }
    if (rng() % 50 == 0) {
      const std::uint64_t b = rng() % 4;
      q.dropBuilding(b);
      naive.drop(b);
    }
    int allowance = 1 + static_cast<int>(rng() % 6);
    const int naiveAllowance = allowance;

    q.collectDue(now);
    q.runReady(allowance, kNeverLate, [&](const Action& a) {
      got.push_back(a.sequence);
      consequence(a, now, [&](Action n) { q.push(n); }, [&](std::uint64_t b) { q.dropBuilding(b); });
    });

    naive.collectDue(now);
    Action a;
    // The reference pops one ready action at a time until its copy of the allowance runs out or
    // nothing is ready.
    for (int k = 0; k < naiveAllowance && naive.popReady(a); ++k) {
      want.push_back(a.sequence);
      consequence(a, now, [&](Action n) { naive.push(n); }, [&](std::uint64_t b) { naive.drop(b); });
    }
    ASSERT_EQ(got, want) << "frame " << frame;
    ASSERT_EQ(q.pending(), naive.pending()) << "frame " << frame;
  }
  // Guards against a run that does no work: over 3000 actions must execute.
  EXPECT_GT(got.size(), 3000u);
}

} // namespace
} // namespace rubble::destruction
