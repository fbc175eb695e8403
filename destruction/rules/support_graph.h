#pragma once
// The support graph of one building: which chunks hold which, and how many sideways or hanging
// connections separate each chunk from the ground.
//
// Built once per building from its chunk boxes (destroyed chunks included) and kept; losses only
// change the alive flags handed to the searches. All searches run on the game thread with scratch
// arrays the caller owns and reuses, so a warm structural check allocates nothing.

#include <cstdint>
#include <span>
#include <vector>

#include "destruction/rules/box.h"

namespace rubble::destruction {

// An edge from A to B means A helps hold B: weight 0 when A holds B from below, 1 when it holds it
// sideways or from above.
struct SupportEdge {
  std::uint32_t to = 0;
  std::uint8_t weight = 0;
};

// Support distance of a chunk with no path to the ground; any distance up to kReachableLimit counts
// as reachable.
inline constexpr std::int32_t kUnreachable = 0x20000000;
inline constexpr std::int32_t kReachableLimit = 0x1FFFFFFF;
inline bool isReachable(std::int32_t distance) { return distance <= kReachableLimit; }

struct SupportGraph {
  std::vector<std::uint32_t> rowStart;     // n + 1 offsets into edges
  std::vector<SupportEdge> edges;          // grouped by source, each group in the order found
  std::vector<std::uint8_t> grounded;      // 1: the chunk stands on the ground
  std::vector<std::uint8_t> fixed;         // 1: never breaks, always supports
  std::vector<std::int32_t> builtDistance; // support distances of the intact building
  bool built = false;
  float builtContactTolerance = -1.0f; // cm; -1 forces a rebuild
  float builtGroundTolerance = -1.0f;  // cm

  std::size_t size() const { return grounded.size(); }
  std::span<const SupportEdge> edgesFrom(std::size_t chunk) const {
    return std::span<const SupportEdge>(edges).subspan(rowStart[chunk], rowStart[chunk + 1] - rowStart[chunk]);
  }
  // Forgets the graph (capacity kept) so the next check builds it afresh: after the building is
  // verified again, or when the game refused to break one of its chunks.
  void reset();
};

// Whether the graph must be (re)built for these tolerances (cm). A NaN tolerance never matches.
bool needsRebuild(const SupportGraph& graph, float contactTolerance, float groundTolerance);

// Reused arrays of the graph build.
struct SupportBuildScratch {
  struct FoundEdge {
    std::uint32_t from;
    std::uint32_t to;
    std::uint8_t weight;
  };
  std::vector<std::uint32_t> order; // chunks with valid boxes, by minimum x
  std::vector<Box> sorted;          // their boxes in that order, read as one stream by the sweep
  std::vector<FoundEdge> found;     // edges in the order the sweep found them
  std::vector<std::uint32_t> cursor;
};

// Reused arrays of the support searches.
struct SupportSearch {
  std::vector<std::int32_t> distance; // result of the last search, one per chunk
  std::vector<std::uint8_t> settled;  // per chunk: its distance is final
  std::vector<std::uint32_t> ring;    // the double-ended queue
};

// Builds `graph` from the chunk boxes and fixed flags (chunks past the end of `fixed` are not fixed),
// with tolerances in cm, and records the tolerances and the intact building's distances.
void buildSupportGraph(SupportGraph& graph, std::span<const Box> boxes, std::span<const std::uint8_t> fixed,
                       float contactTolerance, float groundTolerance, SupportBuildScratch& scratch,
                       SupportSearch& search);

// Support distance of every chunk for the given alive flags (chunks past the end of `alive` count as
// gone): the fewest sideways or hanging connections on any path from the ground through present
// chunks; kUnreachable when there is none. The result lives in `search.distance`.
std::span<const std::int32_t> supportDistances(const SupportGraph& graph, std::span<const std::uint8_t> alive,
                                               SupportSearch& search);

// Fills `unsupported` (cleared first) with the alive, non-fixed chunks, in ascending order, whose
// support got weaker than both their built distance and `span` allow. Chunks that never reached the
// ground in the intact building are never listed.
void findUnsupported(const SupportGraph& graph, std::span<const std::uint8_t> alive, int span,
                     SupportSearch& search, std::vector<std::int32_t>& unsupported);

} // namespace rubble::destruction
