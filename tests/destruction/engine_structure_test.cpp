// Structural integrity through the whole path: the game breaks a chunk, the watch visit sees it,
// the structural check finds what lost its support and queues its breaks in layers, and the
// executor breaks them through the game's own DamagePart.

#include "tests/destruction/engine_fixture.h"

#include "core/mod_status.h"
#include "destruction/object_memory.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace rubble::test {
namespace {

struct Cell {
  int x, y, z;
};

class EngineStructure : public EngineFixture {
protected:
  // A structure of 250 cm chunks at grid cells, standing at `base`, chunks in the order given.
  se::Object* cells(std::initializer_list<Cell> list, sg::Vec3 base = {0, 0, 0}) {
    sg::BuildingDesc desc;
    for (const Cell& c : list) {
      sg::ChunkDesc d;
      d.box = {{base.x + c.x * sg::kChunkSize, base.y + c.y * sg::kChunkSize, base.z + (c.z + 0.5f) * sg::kChunkSize},
               {sg::kChunkSize / 2, sg::kChunkSize / 2, sg::kChunkSize / 2}};
      d.rootMesh = desc.chunks.empty();
      desc.chunks.push_back(d);
    }
    return world->spawnBuilding(desc);
  }

  // The engine on, blasts off and no collapse: only the structure takes chunks away.
  game::Game& startQuiet() {
    game::Game& g = start();
    settings().set(SettingId::BlastEnabled, 0.0f);
    settings().set(SettingId::ChainEnabled, 0.0f);
    neverCollapse();
    return g;
  }

  // Breaks chunk `i` with the game's own weapons and lets the engine see it.
  void shoot(se::Object* b, int i) {
    ASSERT_TRUE(hit(b, i, 1.0e7f)) << i;
    frames(1);
  }

  std::vector<int> destroyedChunks(se::Object* b) const {
    std::vector<int> out;
    const auto parts = world->chunksOf(b);
    for (std::size_t i = 0; i < parts.size(); ++i)
      if (destroyed(parts[i]))
        out.push_back(static_cast<int>(i));
    return out;
  }

  // Frames until nothing is queued, noting the frame each chunk went in.
  std::vector<int> breakFrames(se::Object* b, float maxSeconds = 3.0f) {
    std::vector<int> at(world->chunksOf(b).size(), -1);
    for (int f = 0; f < static_cast<int>(maxSeconds * 60); ++f) {
      frames(1);
      for (std::size_t i = 0; i < at.size(); ++i)
        if (at[i] < 0 && destroyed(chunk(b, static_cast<int>(i))))
          at[i] = f;
    }
    return at;
  }

  static std::vector<std::string> notices() {
    std::lock_guard guard(modStatus().lock);
    std::vector<std::string> out;
    for (const Notice& n : modStatus().notices)
      out.push_back(n.text);
    return out;
  }
  static void clearNotices() {
    std::lock_guard guard(modStatus().lock);
    modStatus().notices.clear();
  }
};

TEST_F(EngineStructure, AColumnThatLosesItsBaseFallsBottomLayerFirst) {
  startQuiet();
  se::Object* b = tower({0, 0, 0}, 1, 1, 5);
  settle();
  shoot(b, 0);
  EXPECT_EQ(record(b)->pendingStructuralBreaks, 4);
  const std::vector<int> at = breakFrames(b);
  for (int i = 1; i < 5; ++i) {
    ASSERT_GE(at[static_cast<std::size_t>(i)], 0) << "chunk " << i << " fell";
    if (i > 1)
      EXPECT_GT(at[static_cast<std::size_t>(i)], at[static_cast<std::size_t>(i - 1)])
          << "a layer of 0.12 s above the one below";
  }
  EXPECT_EQ(game->counters.brokenByStructure, 4u);
  EXPECT_EQ(record(b)->pendingStructuralBreaks, 0);
  EXPECT_EQ(world->destruction().tally().chunksBroken, 5u) << "every break went through the game";
}

// A column two high at x = 0 and, at the upper floor, an arm of three chunks reaching out to x = 3.
// With pillars under the arm every arm chunk stands on the ground; without them the arm is a
// balcony, built to reach three connections out, and a lone chunk stands apart at x = 5.
TEST_F(EngineStructure, SidewaysSupportHoldsForTheSpanOrAsFarAsItWasBuilt) {
  const struct {
    const char* name;
    bool pillars;
    int span;
    std::vector<int> shotAway; // chunks the game breaks, in this order
    std::vector<int> breakOff; // what the structure then takes
  } cases[] = {
      // 0, 1 column; 2, 3, 4 arm; then 5, 6, 7 pillars under it, or 5 the lone chunk
      {"pillars lost, span 2: the third one out falls", true, 2, {5, 6, 7}, {4}},
      {"pillars lost, span 0: every arm chunk falls", true, 0, {5, 6, 7}, {2, 3, 4}},
      {"one pillar lost, span 1: its arm chunk hangs on", true, 1, {6}, {}},
      {"one pillar lost, span 0: its arm chunk falls", true, 0, {6}, {3}},
      {"a balcony three out with span 2 stands", false, 2, {5}, {}},
      {"the balcony's root is cut: all of it falls", false, 2, {0}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    startQuiet();
    settings().set(SettingId::CantileverSpan, static_cast<float>(c.span));
    se::Object* b = c.pillars ? cells({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}})
                              : cells({{0, 0, 0}, {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {5, 0, 0}});
    settle();
    for (int i : c.shotAway)
      shoot(b, i);
    runFor(1.5f);
    std::vector<int> expected = c.shotAway;
    expected.insert(expected.end(), c.breakOff.begin(), c.breakOff.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(destroyedChunks(b), expected);
    EXPECT_EQ(game->counters.brokenByStructure, c.breakOff.size());
    TearDown();
    SetUp();
  }
}

TEST_F(EngineStructure, AChunkOnTheTerrainThatNeverReachedTheGroundNeverFalls) {
  startQuiet();
  // Chunk 2 rests on a slope a floor up, touching nothing of the building.
  se::Object* b = cells({{0, 0, 0}, {0, 0, 1}, {4, 0, 1}});
  settle();
  shoot(b, 0);
  runFor(1.0f);
  EXPECT_EQ(destroyedChunks(b), (std::vector<int>{0, 1}));
  EXPECT_FALSE(record(b)->chunks[2].structuralQueued);
}

TEST_F(EngineStructure, WithoutDelayOrJitterEveryChunkIsDueAtOnceAndRunsInIndexOrder) {
  startQuiet();
  settings().set(SettingId::CascadeDelay, 0.0f);
  settings().set(SettingId::CascadeJitter, 0.0f);
  settings().set(SettingId::ActionsPerFrame, 4.0f);
  settings().set(SettingId::AdaptiveBudget, 0.0f);
  // Upper floors listed first, so index order is not height order.
  se::Object* b = cells({{0, 0, 9}, {0, 0, 8}, {0, 0, 7}, {0, 0, 6}, {0, 0, 5}, {0, 0, 4}, {0, 0, 3}, {0, 0, 2},
                         {0, 0, 1}, {0, 0, 0}});
  settle();
  shoot(b, 9);
  EXPECT_EQ(destroyedChunks(b), (std::vector<int>{0, 1, 2, 3, 9})) << "four actions at once, lowest index first";
  frames(1);
  EXPECT_EQ(destroyedChunks(b), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9}));
}

TEST_F(EngineStructure, SixChunksBreakingOffPostANoticeFiveDoNot) {
  startQuiet();
  se::Object* five = tower({0, 0, 0}, 1, 1, 6);
  se::Object* six = tower({0, 2000, 0}, 1, 1, 7);
  se::Object* again = tower({0, 4000, 0}, 1, 1, 7);
  settle();
  clearNotices();
  shoot(five, 0);
  EXPECT_TRUE(notices().empty());
  shoot(six, 0);
  EXPECT_EQ(notices(), std::vector<std::string>{"Structural failure: 6 chunks break off"});
  runFor(2.5f);
  shoot(again, 0);
  EXPECT_EQ(notices().size(), 1u) << "within 3 s of the last one";
  runFor(1.0f);
  EXPECT_EQ(game->counters.brokenByStructure, 17u);
}

TEST_F(EngineStructure, AToleranceChangeRebuildsTheGraphAtTheNextCheck) {
  startQuiet();
  // Chunk 2 hangs 40 cm beside the column: outside a 30 cm contact tolerance, inside 50 cm.
  se::Object* b = cells({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}});
  world->placeComponent(chunk(b, 3), {{290, 0, 625}, {125, 125, 125}});
  settle();
  shoot(b, 2);
  runFor(0.5f);
  EXPECT_FLOAT_EQ(record(b)->supportGraph.builtContactTolerance, 30.0f);
  EXPECT_FALSE(destroyed(chunk(b, 3))) << "it never touched the building";

  settings().set(SettingId::ContactTolerance, 0.5f);
  shoot(b, 0);
  runFor(0.5f);
  EXPECT_FLOAT_EQ(record(b)->supportGraph.builtContactTolerance, 50.0f);
  EXPECT_EQ(destroyedChunks(b), (std::vector<int>{0, 1, 2, 3})) << "now it hung on the column";
}

TEST_F(EngineStructure, AFarBuildingIsCheckedOnlyAtALaterLossWhileNear) {
  startQuiet();
  settings().set(SettingId::ActiveRadius, 100.0f);
  // Two columns apart: 0, 1, 2 and 3, 4; 200 m from the camera.
  se::Object* b = cells({{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {3, 0, 0}, {3, 0, 1}}, {0, 20000, 0});
  settle();
  shoot(b, 0);
  runFor(1.0f);
  EXPECT_EQ(destroyedChunks(b), (std::vector<int>{0}));
  EXPECT_FALSE(record(b)->structureDirty);

  world->setCamera({0, 17000, 500}, {0, 90, 0}, 90);
  runFor(1.0f);
  EXPECT_EQ(destroyedChunks(b), (std::vector<int>{0})) << "near now, but nothing new was lost";
  shoot(b, 3);
  runFor(1.0f);
  EXPECT_EQ(destroyedChunks(b), (std::vector<int>{0, 1, 2, 3, 4})) << "the first loss is looked at with the new one";
}

TEST_F(EngineStructure, ARefusedBreakRebuildsTheGraphWithThatChunkHolding) {
  startQuiet();
  se::Object* b = tower({0, 0, 0}, 1, 1, 4);
  settle();
  *sg::bytesAt(chunk(b, 1), sg::places::kVisible) = 0; // hidden: the game will not break it
  shoot(b, 0);
  runFor(1.0f);
  EXPECT_TRUE(record(b)->chunks[1].refused);
  EXPECT_EQ(destroyedChunks(b), (std::vector<int>{0, 2, 3}));
  EXPECT_TRUE(record(b)->supportGraph.built);
  EXPECT_EQ(record(b)->supportGraph.fixed[1], 1) << "rebuilt with the refused chunk fixed";
}

// The engine's clock moves a quarter of a millisecond with every look, so a budget of 1.5 ms runs
// out after a few slices of graph work.
double busyClock() {
  static double extra = 0;
  extra += 0.00025;
  return frameClock() + extra;
}

TEST_F(EngineStructure, AGraphTooBigForOneFrameIsBuiltOverSeveralWithTheSameBreaks) {
  startQuiet();
  settings().set(SettingId::CascadeDelay, 0.0f);
  se::Object* b = tower({0, 0, 0}, 1, 1, 600); // one chunk wide: every pair of boxes is tested
  settle();
  game->clock = &busyClock;
  shoot(b, 0);
  EXPECT_TRUE(game->structureCheckRunning(*record(b))) << "the check carries on in later frames";
  EXPECT_FALSE(record(b)->supportGraph.built);
  int spanned = 1;
  while (game->structureCheckRunning(*record(b)) && spanned < 600) {
    frames(1);
    ++spanned;
  }
  EXPECT_GT(spanned, 3);
  EXPECT_TRUE(record(b)->supportGraph.built);
  EXPECT_EQ(record(b)->pendingStructuralBreaks, 599);
  game->clock = &frameClock;
  runFor(1.0f);
  EXPECT_EQ(game->counters.brokenByStructure, 599u);
}

// The game refuses a chunk while the graph is still being built: the finished graph had it
// breakable, so it is built again with the chunk holding before anything is scheduled.
TEST_F(EngineStructure, AChunkRefusedWhileTheGraphIsBuiltHoldsInTheGraphThatCounts) {
  startQuiet();
  settings().set(SettingId::BlastEnabled, 1.0f);
  settings().set(SettingId::BlastRadius, 2.0f); // the shot's blast reaches the chunk on top only
  settings().set(SettingId::BlastFalloff, 0.0f);
  settings().set(SettingId::BlastStrength, 3.0f);
  se::Object* b = tower({0, 0, 0}, 1, 1, 600);
  settle();
  *sg::bytesAt(chunk(b, 1), sg::places::kVisible) = 0; // hidden: the game will not break it
  game->clock = &busyClock;
  shoot(b, 0);
  ASSERT_TRUE(runUntil([&] { return record(b)->chunks[1].refused; }, 0.5f));
  ASSERT_TRUE(game->structureCheckRunning(*record(b))) << "refused while the graph is built";
  ASSERT_TRUE(runUntil([&] { return !game->structureCheckRunning(*record(b)); }, 10.0f));
  game->clock = &frameClock;
  runFor(1.0f);
  EXPECT_EQ(record(b)->supportGraph.fixed[1], 1);
  EXPECT_EQ(game->counters.brokenByStructure, 0u) << "everything stands on the chunk that stays";
  EXPECT_EQ(destroyedChunks(b), std::vector<int>{0});
}

} // namespace
} // namespace rubble::test
