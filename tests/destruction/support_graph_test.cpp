/*
 * Tests the support graph build and the search for unsupported chunks. Hand-made stacks, columns
 * and balconies check edge weights, grounded flags, built distances and which chunks fall for a
 * given span. Random buildings hold the sweep build against the all-pairs reference and the
 * zero-one search against Dijkstra. A final test checks that building and searching in
 * quota-limited slices gives what one run gives. Structure builds its graph once in its
 * constructor and reuses the same SupportSearch for every later unsupported() query.
 */
#include "destruction/rules/support_graph.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "tests/destruction/buildings.h"
#include "tests/destruction/reference.h"

namespace rubble::destruction {
namespace {

using testing::ReferenceEdge;

// Tolerances in centimetres: a 20 cm gap still gives an edge and a 40 cm gap does not, and bottoms
// up to 60 cm above the lowest bottom count as grounded.
constexpr float kContact = 30.0f;
constexpr float kGround = 60.0f;

// A 200 x 200 x 300 cm chunk at grid cell (x, y, z).
Box cell(int x, int y, int z) {
  // Cells are 200 cm wide and 300 cm tall, so neighbouring cells touch face to face with no gap;
  // cell(1, 0, 1) is {200, 0, 300, 400, 200, 600}.
  const float x0 = 200.0f * static_cast<float>(x);
  const float y0 = 200.0f * static_cast<float>(y);
  const float z0 = 300.0f * static_cast<float>(z);
  return {x0, y0, z0, x0 + 200, y0 + 200, z0 + 300};
}

struct Structure {
  std::vector<Box> boxes;
  std::vector<std::uint8_t> fixed;
  SupportGraph graph;
  SupportBuildScratch build;
  SupportSearch search;

  // `fixed` defaults to empty; the graph is built here with the file's tolerances, so tests only
  // query it afterwards.
  explicit Structure(std::vector<Box> b, std::vector<std::uint8_t> f = {}) : boxes(std::move(b)), fixed(std::move(f)) {
    buildSupportGraph(graph, boxes, fixed, kContact, kGround, build, search);
  }
  // `alive` is taken by value so a test can pass a brace list such as {0, 1, 1}.
  std::vector<std::int32_t> unsupported(std::vector<std::uint8_t> alive, int span) {
    std::vector<std::int32_t> out;
    findUnsupported(graph, alive, span, search, out);
    return out;
  }
  std::vector<std::uint8_t> allAlive() const { return std::vector<std::uint8_t>(boxes.size(), 1); }
};

// Alternately a messy heap of overlapping chunks and a tidy city building with balconies.
testing::TestBuilding someBuilding(std::mt19937& rng, int round) {
  // Between 2 and 701 chunks: even rounds give a random overlapping heap, odd rounds a skyline of
  // 2-9 by 2-9 columns and 1-20 storeys.
  const int chunks = 2 + static_cast<int>(rng() % 700);
  if (round % 2 == 0) return testing::randomBuilding(rng, chunks);
  const int nx = 2 + static_cast<int>(rng() % 8);
  const int ny = 2 + static_cast<int>(rng() % 8);
  return testing::skylineBuilding(rng, nx, ny, 1 + static_cast<int>(rng() % 20), chunks);
}

// The expected edges show a weight of 0 from the lower chunk to the one resting on it and 1 for
// sideways contact. A contact that shares only 5 % of the footprint, a zero-area plate, a corner
// touch, or bottoms at most 1 cm apart all count as sideways in both directions.
TEST(SupportGraph, PairsHoldFromBelowOrSideways) {
  const Box a = cell(0, 0, 0);
  struct Case {
    const char* name;
    Box other;
    std::vector<ReferenceEdge> edges; // between a (0) and other (1)
  };
  const Case cases[] = {
      {"stacked on top", cell(0, 0, 1), {{0, 1, 0}, {1, 0, 1}}},
      {"underneath", {0, 0, -300, 200, 200, 0}, {{0, 1, 1}, {1, 0, 0}}},
      {"side by side", cell(1, 0, 0), {{0, 1, 1}, {1, 0, 1}}},
      {"20 cm apart sideways", {220, 0, 0, 420, 200, 300}, {{0, 1, 1}, {1, 0, 1}}},
      {"40 cm apart sideways", {240, 0, 0, 440, 200, 300}, {}},
      {"on top with a 20 cm gap", {0, 0, 320, 200, 200, 620}, {{0, 1, 0}, {1, 0, 1}}},
      {"on top with a 40 cm gap", {0, 0, 340, 200, 200, 640}, {}},
      {"on top, sharing 5 % of the footprint", {190, 0, 300, 390, 200, 600}, {{0, 1, 1}, {1, 0, 1}}},
      {"on top, sharing 10 % of the footprint", {180, 0, 300, 380, 200, 600}, {{0, 1, 0}, {1, 0, 1}}},
      // Below must start more than 1 cm lower.
      {"overlapping, bottoms half a cm apart", {0, 0, 0.5f, 200, 200, 300.5f}, {{0, 1, 1}, {1, 0, 1}}},
      {"overlapping, bottoms 1 cm apart", {0, 0, 1, 200, 200, 301}, {{0, 1, 1}, {1, 0, 1}}},
      {"overlapping, bottoms 1.5 cm apart", {0, 0, 1.5f, 200, 200, 301.5f}, {{0, 1, 0}, {1, 0, 1}}},
      {"touching at a corner above", cell(1, 1, 1), {{0, 1, 1}, {1, 0, 1}}},
      {"a plate without footprint on top", {0, 100, 300, 200, 100, 600}, {{0, 1, 1}, {1, 0, 1}}},
  };
  for (const Case& c : cases) {
    Structure s({a, c.other});
    // graphEdges returns a sorted list, so the comparison ignores build order; an empty list means
    // the pair got no contact at all.
    EXPECT_EQ(testing::graphEdges(s.graph), c.edges) << c.name;
  }
}

TEST(SupportGraph, ChunksUpToTheGroundToleranceAboveTheLowestBottomStandOnTheGround) {
  // Three chunks far apart, with bottoms at the lowest one, exactly the tolerance above it, and
  // half a centimetre more.
  const float lowest = -100;
  // Bottoms at -100, -40 and -39.5: the first two lie within kGround of the lowest bottom and the
  // third lies 0.5 cm beyond it.
  Structure s({{0, 0, lowest, 200, 200, 200}, {400, 0, lowest + kGround, 600, 200, 200},
               {800, 0, lowest + kGround + 0.5f, 1000, 200, 200}});
  EXPECT_EQ(s.graph.grounded, (std::vector<std::uint8_t>{1, 1, 0}));
}

TEST(SupportGraph, LosingTheBottomOfAColumnDropsEverythingAbove) {
  Structure s({cell(0, 0, 0), cell(0, 0, 1), cell(0, 0, 2), cell(0, 0, 3), cell(0, 0, 4)});
  // Only chunk 0 is grounded; the others reach it through upward edges of weight 0, so every built
  // distance is 0.
  EXPECT_EQ(s.graph.builtDistance, (std::vector<std::int32_t>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(s.unsupported(s.allAlive(), 0).empty());

  auto alive = s.allAlive();
  alive[0] = 0;
  // With the base lost, no chunk in the column can reach the ground at all, so even a span of 2
  // cannot hold them.
  EXPECT_EQ(s.unsupported(alive, 2), (std::vector<std::int32_t>{1, 2, 3, 4}));
  for (int i = 1; i < 5; ++i) EXPECT_FALSE(isReachable(s.search.distance[static_cast<std::size_t>(i)]));
}

TEST(SupportGraph, SidewaysSupportHoldsForTheSpan) {
  // Two storeys of four columns; the ground storey under columns 1-3 is lost, so the upper chunks
  // 5, 6, 7 hang 1, 2 and 3 connections out from column 0.
  Structure s({cell(0, 0, 0), cell(1, 0, 0), cell(2, 0, 0), cell(3, 0, 0), cell(0, 0, 1), cell(1, 0, 1), cell(2, 0, 1),
               cell(3, 0, 1)});
  const std::vector<std::uint8_t> alive{1, 0, 0, 0, 1, 1, 1, 1};
  struct Case {
    int span;
    std::vector<std::int32_t> breaking;
  };
  // Chunks 5, 6 and 7 sit at distances 1, 2 and 3, and a chunk breaks once its distance exceeds
  // the span: span 1 drops 6 and 7, and span 3 drops none.
  const Case cases[] = {{0, {5, 6, 7}}, {1, {6, 7}}, {2, {7}}, {3, {}}};
  for (const Case& c : cases) EXPECT_EQ(s.unsupported(alive, c.span), c.breaking) << "span " << c.span;
  const auto distances = supportDistances(s.graph, alive, s.search);
  EXPECT_EQ(std::vector<std::int32_t>(distances.begin() + 4, distances.end()), (std::vector<std::int32_t>{0, 1, 2, 3}));
}

TEST(SupportGraph, ABalconyHoldsAsBuiltUntilItsPathIsCut) {
  // A two-storey column with a balcony three chunks long on its upper storey.
  Structure s({cell(0, 0, 0), cell(0, 0, 1), cell(1, 0, 1), cell(2, 0, 1), cell(3, 0, 1)});
  // Each sideways step adds 1, so the balcony's tip is built three connections out. Its distance
  // of 3 exceeds span 2, yet it does not fall while its current distance is no more than its built
  // one.
  EXPECT_EQ(s.graph.builtDistance, (std::vector<std::int32_t>{0, 0, 1, 2, 3}));
  EXPECT_TRUE(s.unsupported(s.allAlive(), 2).empty()) << "built three out, it holds with span 2";

  EXPECT_EQ(s.unsupported({0, 1, 1, 1, 1}, 2), (std::vector<std::int32_t>{1, 2, 3, 4})) << "column cut";
  // Removing chunk 3 leaves chunk 4 unreachable, while chunk 2 stays at its built distance of 1.
  EXPECT_EQ(s.unsupported({1, 1, 1, 0, 1}, 2), (std::vector<std::int32_t>{4})) << "balcony cut";
}

TEST(SupportGraph, ChunksThatNeverReachedTheGroundNeverFall) {
  // A column, and one chunk resting high up on nothing the building knows about.
  Structure s({cell(0, 0, 0), cell(0, 0, 1), cell(4, 0, 5)});
  EXPECT_FALSE(isReachable(s.graph.builtDistance[2]));
  // Only chunk 1 falls, even though chunk 2 is no more reachable than it is.
  EXPECT_EQ(s.unsupported({0, 1, 1}, 0), (std::vector<std::int32_t>{1}));
}

TEST(SupportGraph, FixedChunksAlwaysSupportAndNeverFall) {
  // A fixed chunk floating high up carries the chunk on it; a fixed chunk on a lost base stays.
  Structure s({cell(0, 0, 0), cell(0, 0, 1), cell(3, 0, 5), cell(3, 0, 6)}, {0, 1, 1, 0});
  EXPECT_EQ(s.graph.builtDistance[3], 0);
  // Fixed chunks 1 and 2 count as present although `alive` marks them lost, so chunk 3 keeps
  // distance 0 and chunk 1 is not listed.
  EXPECT_TRUE(s.unsupported({0, 0, 0, 1}, 0).empty()) << "a fixed chunk holds even when marked lost";
  EXPECT_EQ(supportDistances(s.graph, std::vector<std::uint8_t>{0, 0, 0, 1}, s.search)[3], 0);
}

TEST(SupportGraph, InvalidBoxesTakeNoPart) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // Chunk 1 has a NaN corner and chunk 3 has its top below its bottom. Neither gets edges or a
  // grounded flag, so chunk 2 rests only on chunk 0.
  Structure s({cell(0, 0, 0), {nan, 0, 300, 200, 200, 600}, cell(0, 0, 1), {0, 0, 900, 200, 200, 600}});
  EXPECT_TRUE(s.graph.edgesFrom(1).empty());
  EXPECT_TRUE(s.graph.edgesFrom(3).empty());
  EXPECT_EQ(s.graph.grounded, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  // With chunk 0 lost, chunk 2 falls; the invalid chunks 1 and 3 are never listed, whatever their
  // alive flag.
  EXPECT_EQ(s.unsupported({0, 1, 1, 1}, 0), (std::vector<std::int32_t>{2}));
}

TEST(SupportGraph, RebuildIsNeededWhenTolerancesChange) {
  SupportGraph graph;
  EXPECT_TRUE(needsRebuild(graph, 30, 60)) << "never built";
  Structure s({cell(0, 0, 0)});
  struct Case {
    float contact;
    float ground;
    bool rebuild;
  };
  const Case cases[] = {{kContact, kGround, false},
                        {20, kGround, true},
                        {kContact, 5, true},
                        {std::numeric_limits<float>::quiet_NaN(), kGround, true}};
  for (const Case& c : cases) EXPECT_EQ(needsRebuild(s.graph, c.contact, c.ground), c.rebuild) << c.contact << " " << c.ground;
  s.graph.reset();
  EXPECT_TRUE(needsRebuild(s.graph, kContact, kGround)) << "after a reset";
  // A reset stores -1 as the contact tolerance, which no valid tolerance matches.
  EXPECT_EQ(s.graph.builtContactTolerance, -1.0f);
}

TEST(SupportGraph, SweepFindsWhatEveryPairTestFindsOnRandomBuildings) {
  std::mt19937 rng(11);
  SupportGraph graph;
  SupportBuildScratch build;
  SupportSearch search;
  // One graph and its scratch serve all 150 rounds, so the sizes jump between 2 and 701 chunks and
  // anything left from a larger building would show up as a mismatch.
  for (int round = 0; round < 150; ++round) {
    const auto b = someBuilding(rng, round);
    // Every fifth round uses a contact tolerance of exactly 0, where only touching faces count.
    const float contact = round % 5 == 0 ? 0.0f : std::uniform_real_distribution<float>(2, 200)(rng);
    const float ground = std::uniform_real_distribution<float>(5, 500)(rng);
    buildSupportGraph(graph, b.boxes, b.fixed, contact, ground, build, search);
    const SupportGraph reference = testing::allPairsSupportGraph(b.boxes, b.fixed, contact, ground);
    ASSERT_EQ(testing::graphEdges(graph), testing::graphEdges(reference)) << "round " << round;
    ASSERT_EQ(graph.grounded, reference.grounded) << "round " << round;
    ASSERT_EQ(graph.fixed, reference.fixed) << "round " << round;
    ASSERT_EQ(graph.builtDistance, reference.builtDistance) << "round " << round;

    // Each chunk's edges come in the order the sweep met them: by the other chunk's place along x.
    for (std::size_t i = 0; i < graph.size(); ++i) {
      const auto row = graph.edgesFrom(i);
      for (std::size_t k = 1; k < row.size(); ++k) {
        const Box& prev = b.boxes[row[k - 1].to];
        const Box& next = b.boxes[row[k].to];
        // Ties on minX are broken by chunk index, so the order within each row is fully
        // determined.
        ASSERT_TRUE(prev.minX < next.minX || (prev.minX == next.minX && row[k - 1].to < row[k].to))
            << "round " << round << " chunk " << i;
      }
    }
  }
}

TEST(SupportGraph, ZeroOneSearchMatchesDijkstraOnRandomBuildings) {
  std::mt19937 rng(23);
  SupportGraph graph;
  SupportBuildScratch build;
  SupportSearch search;
  std::vector<std::int32_t> unsupported;
  std::size_t listed = 0;
  for (int round = 0; round < 150; ++round) {
    const auto b = someBuilding(rng, round);
    buildSupportGraph(graph, b.boxes, b.fixed, kContact, kGround, build, search);
    for (const double lost : {0.02, 0.1, 0.4}) {
      // Three loss fractions per building, from a few lost chunks up to 40 %, each with its own
      // span of 0-4.
      const auto alive = testing::randomAlive(rng, b.boxes.size(), lost);
      const auto distances = supportDistances(graph, alive, search);
      ASSERT_EQ(std::vector<std::int32_t>(distances.begin(), distances.end()), testing::dijkstraDistances(graph, alive))
          << "round " << round << " lost " << lost;
      const int span = static_cast<int>(rng() % 5);
      findUnsupported(graph, alive, span, search, unsupported);
      ASSERT_EQ(unsupported, testing::referenceUnsupported(graph, alive, span)) << "round " << round << " lost " << lost;
      listed += unsupported.size();
    }
  }
  // The guard keeps the comparisons from passing vacuously on buildings where nothing ever loses
  // support.
  EXPECT_GT(listed, 1000u) << "the random buildings must actually lose support";
}

// Built and searched in slices of a few units, with the build's arrays still holding an earlier
// building's graph and a reset in between: the same graph, distances and unsupported chunks as in
// one go.
TEST(SupportGraph, SlicedBuildAndSearchGiveWhatOneRunGives) {
  std::mt19937 rng(31);
  SupportGraph whole, sliced;
  SupportBuildScratch wholeBuild, slicedBuild;
  SupportSearch wholeSearch, slicedSearch;
  std::vector<std::int32_t> expected, unsupported;
  for (int round = 0; round < 60; ++round) {
    const auto b = someBuilding(rng, round);
    // A quota of 1-40 work units, small enough that large buildings need many slices.
    const std::int64_t slice = 1 + static_cast<std::int64_t>(rng() % 40);
    buildSupportGraph(whole, b.boxes, b.fixed, kContact, kGround, wholeBuild, wholeSearch);
    const std::uint32_t generation = sliced.generation;
    // A reset must bump the generation by exactly one while the scratch still holds the previous
    // round's building, so the begin/continue path has to cope with stale arrays.
    sliced.reset();
    ASSERT_EQ(sliced.generation, generation + 1);
    beginSupportGraph(sliced, b.boxes, b.fixed, kContact, kGround, slicedBuild);
    int slices = 0;
    for (;;) {
      WorkQuota quota{slice};
      // continueSupportGraph returns true only once the build is complete; until then `built`
      // stays false.
      if (continueSupportGraph(sliced, slicedBuild, slicedSearch, quota)) break;
      ASSERT_FALSE(sliced.built);
      ++slices;
    }
    ASSERT_TRUE(sliced.built);
    ASSERT_EQ(testing::graphEdges(sliced), testing::graphEdges(whole)) << "round " << round;
    ASSERT_EQ(sliced.rowStart, whole.rowStart) << "round " << round;
    ASSERT_EQ(sliced.builtDistance, whole.builtDistance) << "round " << round;
    // More than 50 chunks with a quota of at most 40 must take several slices, which shows the
    // quota is really honoured.
    if (b.boxes.size() > 50) EXPECT_GT(slices, 2) << "round " << round;

    const auto alive = testing::randomAlive(rng, b.boxes.size(), 0.2);
    findUnsupported(whole, alive, 2, wholeSearch, expected);
    beginSupportDistances(sliced, alive, slicedSearch);
    // A fresh quota of the same size is given before each call until the search reports it has
    // finished.
    for (WorkQuota quota{slice}; !continueSupportDistances(sliced, slicedSearch, quota); quota = {slice}) {}
    // listUnsupported turns the sliced search's distances into the list that findUnsupported
    // produced for the whole graph in one call.
    listUnsupported(sliced, alive, 2, slicedSearch.distance, unsupported);
    ASSERT_EQ(unsupported, expected) << "round " << round;
  }
}

} // namespace
} // namespace rubble::destruction
