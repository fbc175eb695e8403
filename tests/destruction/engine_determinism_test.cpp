// The same seed and settings give the same destruction with the mod, frame for frame: the city
// scenario under fire for a minute of game time, stepped on this thread, played twice.

#include "tests/destruction/engine_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

namespace rubble::test {
namespace {

class EngineDeterminism : public EngineFixture {
protected:
  struct Run {
    std::vector<std::uint64_t> frames; // a hash of the whole city's chunk state, per frame
    std::string closing;               // every counter, as the closing lines give them
  };

  Run play(std::uint64_t seed) {
    start({.seed = seed});
    settings().set(SettingId::AdaptiveBudget, 0.0f);
    auto scenario = sg::loadScenario("city", *loop, seed);
    Run run;
    for (int f = 0; f < 60 * 60; ++f) {
      frames(1);
      std::uint64_t h = 1469598103934665603ull;
      for (se::Object* b : world->buildings())
        for (se::Object* c : world->chunksOf(b)) {
          const std::uint64_t bits = (destroyed(c) ? 1u : 0u) | (*sg::bytesAt(c, sg::places::kVisible) != 0 ? 2u : 0u);
          h = (h ^ bits ^ static_cast<std::uint64_t>(health(c))) * 1099511628211ull;
        }
      run.frames.push_back(h);
    }
    const game::Counters& c = game->counters;
    char line[400];
    std::snprintf(line, sizeof line,
                  "shots %llu blast %llu structural %llu chain %llu collapses %d rules %d chain %d alive %d made %llu "
                  "bursts %llu skipped %llu",
                  static_cast<unsigned long long>(c.brokenByShots), static_cast<unsigned long long>(c.brokenByBlast),
                  static_cast<unsigned long long>(c.brokenByStructure), static_cast<unsigned long long>(c.brokenByChain),
                  c.collapses, c.collapsesByRules, c.collapsesByChain, c.physicsChunksAlive,
                  static_cast<unsigned long long>(c.physicsChunksMade), static_cast<unsigned long long>(c.bursts),
                  static_cast<unsigned long long>(c.skippedByBudget));
    run.closing = line;
    return run;
  }
};

constexpr std::uint64_t kSeed = 1;

TEST_F(EngineDeterminism, OneSeedGivesTheSameDestructionFrameForFrame) {
  const Run first = play(kSeed);
  TearDown();
  SetUp();
  const Run second = play(kSeed);
  EXPECT_EQ(second.closing, first.closing);
  ASSERT_EQ(second.frames.size(), first.frames.size());
  for (std::size_t f = 0; f < first.frames.size(); ++f)
    ASSERT_EQ(second.frames[f], first.frames[f]) << "frame " << f;
  EXPECT_EQ(first.closing.find("structural 0 "), std::string::npos) << "the structure took part: " << first.closing;
  EXPECT_EQ(first.closing.find("collapses 0 "), std::string::npos) << first.closing;
  std::printf("closing: %s\n", first.closing.c_str());

  TearDown();
  SetUp();
  EXPECT_NE(play(kSeed + 1).closing, first.closing) << "another seed, another battle";
}

} // namespace
} // namespace rubble::test
