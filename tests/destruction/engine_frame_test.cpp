// The frame's budget, the executor and the watch schedule, driven through the stand-in's game loop:
// allowances and deadlines, the order actions run in, due times against the game clock, the clock
// going back, and how often near and far buildings are looked at.

#include "tests/destruction/engine_fixture.h"

namespace rubble::test {
namespace {

using game::Action;
using game::ActionKind;
using game::BuildingState;

class EngineFrame : public EngineFixture {
protected:
  // A watched row of `n` chunks at the origin, with blast spread off so that only queued actions
  // touch it.
  se::Object* watchedRow(int n, sg::Vec3 base = {0, 0, 0}) {
    settings().set(SettingId::BlastEnabled, 0.0f);
    neverCollapse();
    se::Object* b = tower(base, n, 1, 1);
    settle();
    EXPECT_EQ(state(b), BuildingState::Watched);
    return b;
  }

  // A damage action of 1 hit point for chunk `i`, due now, nearest-first key `distance`.
  void queueDamage(se::Object* b, int i, float distance = 0.0f, double delay = 0.0) {
    Action a;
    a.due = static_cast<double>(game->frame.now) + delay;
    a.distance = distance;
    a.kind = ActionKind::DamageChunk;
    a.building = record(b)->key;
    a.chunk = i;
    a.damage = 1.0f;
    game->queueAction(a);
  }

  int damagedChunks(se::Object* b) {
    int n = 0;
    for (se::Object* c : world->chunksOf(b))
      n += health(c) < 5000.0f ? 1 : 0;
    return n;
  }
};

TEST_F(EngineFrame, TheActionAllowanceFollowsTheAdaptiveBudget) {
  const struct {
    float targetFrameMs; // the game runs at 16.7 ms a frame
    int expected;
  } cases[] = {{25.0f, 4}, {8.0f, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.targetFrameMs);
    start();
    settings().set(SettingId::ActionsPerFrame, 4.0f);
    settings().set(SettingId::TargetFrameMs, c.targetFrameMs);
    se::Object* b = watchedRow(8);
    for (int i = 0; i < 8; ++i)
      queueDamage(b, i);
    frames(1);
    EXPECT_EQ(damagedChunks(b), c.expected);
    EXPECT_EQ(game->queues.actions.pending(), static_cast<std::size_t>(8 - c.expected));
    TearDown();
    SetUp();
  }
}

// A clock that moves on 5 ms with every look: the budget is spent before the executor starts.
std::atomic<double> slowNow{2000.0};
double slowClock() { return slowNow.fetch_add(0.005) + 0.005; }

TEST_F(EngineFrame, ABudgetAlreadySpentStillRunsTwoActions) {
  start();
  se::Object* b = watchedRow(8);
  for (int i = 0; i < 8; ++i)
    queueDamage(b, i);
  game->clock = &slowClock;
  frames(1);
  EXPECT_EQ(damagedChunks(b), 2) << "the first two run whatever the deadline says";
  frames(1);
  EXPECT_EQ(damagedChunks(b), 4);
}

TEST_F(EngineFrame, ReadyActionsRunNearestFirstThenInTheOrderQueued) {
  start();
  settings().set(SettingId::ActionsPerFrame, 4.0f);
  settings().set(SettingId::TargetFrameMs, 8.0f); // two actions a frame
  se::Object* b = watchedRow(4);
  queueDamage(b, 0, 900.0f);
  queueDamage(b, 1, 100.0f);
  queueDamage(b, 2, 500.0f);
  queueDamage(b, 3, 500.0f);
  frames(1);
  EXPECT_LT(health(chunk(b, 1)), 5000.0f);
  EXPECT_LT(health(chunk(b, 2)), 5000.0f) << "queued before its equal";
  EXPECT_EQ(health(chunk(b, 3)), 5000.0f);
  EXPECT_EQ(health(chunk(b, 0)), 5000.0f);
}

TEST_F(EngineFrame, AnActionDueLaterWaitsForTheGameClock) {
  start();
  se::Object* b = watchedRow(2);
  queueDamage(b, 0, 0.0f, 0.1);
  const float queuedAt = game->frame.now;
  ASSERT_TRUE(runUntil([&] { return health(chunk(b, 0)) < 5000.0f; }, 1.0f));
  EXPECT_GE(game->frame.now - queuedAt, 0.1f - 1e-4f) << "not before its due time, although the allowance was free";
  EXPECT_LT(game->frame.now - queuedAt, 0.1f + 1.0f / 30.0f);
}

TEST_F(EngineFrame, TheClockGoingBackTwoSecondsStartsTheWorldOver) {
  start();
  settings().set(SettingId::LogLevel, 2.0f);
  se::Object* b = watchedRow(3);
  ASSERT_TRUE(hit(b, 0, 1.0e6f));
  frames(1);
  ASSERT_EQ(game->counters.brokenByShots, 1u);
  queueDamage(b, 1, 0.0f, 5.0);
  runFor(3.0f);
  const int resets = count("world reset");

  world->setTimeSeconds(world->timeSeconds() - 2.0f);
  settle();
  EXPECT_EQ(count("world reset"), resets + 1);
  EXPECT_EQ(game->counters.brokenByShots, 0u) << "the counters start from 0";
  EXPECT_EQ(game->queues.actions.pending(), 0u);
  settle();
  EXPECT_EQ(state(b), BuildingState::Watched) << "found again in the new world";
}

TEST_F(EngineFrame, NearBuildingsAreWatchedEveryFrameFarOnesEveryFourth) {
  start();
  settings().set(SettingId::ActiveRadius, 100.0f);
  se::Object* nearby = tower({0, 0, 0}, 1, 1, 1);
  se::Object* far = tower({50000, 0, 0}, 1, 1, 1);
  settle();
  int nearVisits = 0, farVisits = 0;
  for (int i = 0; i < 16; ++i) {
    frames(1);
    nearVisits += record(nearby)->lastVisitFrame == game->frame.tickNumber ? 1 : 0;
    farVisits += record(far)->lastVisitFrame == game->frame.tickNumber ? 1 : 0;
  }
  EXPECT_TRUE(record(nearby)->near);
  EXPECT_FALSE(record(far)->near);
  EXPECT_EQ(nearVisits, 16);
  EXPECT_EQ(farVisits, 4);
}

} // namespace
} // namespace rubble::test
