#include "tests/engine/engine_test_util.h"

#include <gtest/gtest.h>

#include <set>

namespace enginetest {
namespace {

TEST(EngineNames, FindOnlyNeverAddsToTheTable) {
  std::size_t before = se::nameTableSize();
  for (std::string_view text : {"NeverSeenRow_4711", "NeverSeenRowB", "123456789", "never seen at all"})
    EXPECT_TRUE(host::findName(text).isNone()) << text;
  EXPECT_EQ(se::nameTableSize(), before);

  Name added = host::findOrAddName("NeverSeenRowB");
  EXPECT_EQ(se::nameTableSize(), before + 1);
  EXPECT_EQ(host::findName("NeverSeenRowB"), added);
  EXPECT_EQ(host::findOrAddName("NeverSeenRowB"), added);
  EXPECT_EQ(se::nameTableSize(), before + 1);
}

// How texts map to names: case is ignored with the first spelling kept, and a "_<number>" suffix
// (no leading zero) is a number on the shared base entry.
TEST(EngineNames, SpellingAndNumbers) {
  host::findOrAddName("TickEventQ");
  host::findOrAddName("ChunkQ_3");
  struct Case {
    const char* lookedUp;
    const char* sameAs; // null: a name of its own
    const char* text;   // what the name reads back as
  };
  const Case cases[] = {
      {"tickeventq", "TickEventQ", "TickEventQ"},
      {"TICKEVENTQ", "TickEventQ", "TickEventQ"},
      {"ChunkQ_3", "chunkq_3", "ChunkQ_3"},
      {"ChunkQ_4", nullptr, "ChunkQ_4"},
      {"ChunkQ_0", nullptr, "ChunkQ_0"},
      {"ChunkQ_03", nullptr, "ChunkQ_03"},
      {"ChunkQ", nullptr, "ChunkQ"},
      {"1", nullptr, "1"},
      {"_7", nullptr, "_7"},
  };
  for (const Case& c : cases) {
    Name name = host::findOrAddName(c.lookedUp);
    EXPECT_EQ(host::nameText(name), c.text) << c.lookedUp;
    if (c.sameAs != nullptr) {
      EXPECT_EQ(name, host::findOrAddName(c.sameAs)) << c.lookedUp;
    }
  }
  // Numbered names share their base's entry, so generated object names do not fill the table.
  EXPECT_EQ(toSim(host::findOrAddName("ChunkQ_3")).comparisonIndex, toSim(host::findOrAddName("ChunkQ_4")).comparisonIndex);
  EXPECT_NE(host::findOrAddName("ChunkQ_3"), host::findOrAddName("ChunkQ_4"));
  EXPECT_EQ(host::nameText(Name{}), "None");
  EXPECT_TRUE(host::findOrAddName("").isNone());
}

TEST(EngineNames, ThreadsAddingTheSameTextsAgreeOnEveryName) {
  constexpr int kThreads = 4;
  constexpr int kTexts = 300;
  std::size_t before = se::nameTableSize();
  std::vector<std::vector<Name>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTexts; ++i) {
        // Each thread walks the texts in another order, so additions really race.
        int k = (i * (t + 1) * 7) % kTexts;
        std::string text = "RaceName" + std::to_string(k) + "x";
        Name n = host::findOrAddName(text);
        EXPECT_EQ(host::nameText(n), text);
        seen[t].push_back(host::findName(text));
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(se::nameTableSize(), before + kTexts);
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kTexts; ++i) {
      int k = (i * (t + 1) * 7) % kTexts;
      EXPECT_FALSE(seen[t][i].isNone());
      EXPECT_EQ(seen[t][i], host::findName("RaceName" + std::to_string(k) + "x"));
    }
  }
}

} // namespace
} // namespace enginetest
