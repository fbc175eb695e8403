#pragma once
// The support graph of one building: which chunks hold which, and how many sideways or hanging
// connections separate each chunk from the ground.
//
// Built once per building from its chunk boxes (destroyed chunks included) and kept; losses only
// change the alive flags handed to the searches. All searches run on the game thread with scratch
// arrays the caller owns and reuses, so a warm structural check allocates nothing.
//
// The build and the search can also run in slices (begin..., then continue... with a work quota
// until it reports done): a tower one chunk wide or a heap of coinciding boxes makes the build cost
// up to seconds, and no game frame may pay for that at once. A sliced run gives exactly the graph
// and distances a whole run gives.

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
  std::uint32_t generation = 0;        // grows with every reset, so a sliced build can tell it was forgotten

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

// Work allowed to a slice of a build or search, in units of about the same cost: a pair of boxes
// tested, an edge found, moved or relaxed, a chunk looked at.
struct WorkQuota {
  std::int64_t left = 0;
  bool spent() const { return left <= 0; }
  static WorkQuota unlimited() { return {INT64_MAX}; }
};

// Reused arrays of the graph build, and where a sliced build stands. The build sweeps twice, first
// counting each chunk's edges and then writing them into place: a list of found edges would have to
// grow, and copying a million edges when it does is a stall of its own.
struct SupportBuildScratch {
  std::vector<std::uint32_t> order; // chunks with valid boxes, by minimum x
  std::vector<Box> sorted;          // their boxes in that order, read as one stream by the sweep
  std::vector<std::uint32_t> cursor; // per chunk: where its next edge goes

  // Between the sweeps the edge array, and before the search its queue, grow to a million entries
  // or more for a heap of coinciding boxes: they are filled a slice at a time too.
  enum class Phase : std::uint8_t { Idle, Count, SizeEdges, Place, SizeQueue, Distances };
  Phase phase = Phase::Idle;
  std::size_t i = 0, j = 0; // the sweep stands at box i against box j (positions in `order`)
  float contact = 0.0f, ground = 0.0f;
};

// Reused arrays of the support searches, and where a sliced search stands.
struct SupportSearch {
  std::vector<std::int32_t> distance; // result of the last search, one per chunk
  std::vector<std::uint8_t> settled;  // per chunk: its distance is final
  std::vector<std::uint32_t> ring;    // the double-ended queue
  std::size_t head = 0, tail = 0, capacity = 0;
  bool running = false;
};

// Builds `graph` from the chunk boxes and fixed flags (chunks past the end of `fixed` are not fixed),
// with tolerances in cm, and records the tolerances and the intact building's distances.
void buildSupportGraph(SupportGraph& graph, std::span<const Box> boxes, std::span<const std::uint8_t> fixed,
                       float contactTolerance, float groundTolerance, SupportBuildScratch& scratch,
                       SupportSearch& search);

// The same build in slices: begin reads the boxes and fixed flags (they need not outlive the call)
// and leaves `graph` unbuilt; each continue does about `quota` units of work and returns true once
// `graph` is built. `scratch` and `search` belong to the build until then.
void beginSupportGraph(SupportGraph& graph, std::span<const Box> boxes, std::span<const std::uint8_t> fixed,
                       float contactTolerance, float groundTolerance, SupportBuildScratch& scratch);
bool continueSupportGraph(SupportGraph& graph, SupportBuildScratch& scratch, SupportSearch& search,
                          WorkQuota& quota);

// Support distance of every chunk for the given alive flags (chunks past the end of `alive` count as
// gone): the fewest sideways or hanging connections on any path from the ground through present
// chunks; kUnreachable when there is none. The result lives in `search.distance`.
std::span<const std::int32_t> supportDistances(const SupportGraph& graph, std::span<const std::uint8_t> alive,
                                               SupportSearch& search);

// The same search in slices: begin reads `alive` (it need not outlive the call); each continue
// does about `quota` units and returns true once `search.distance` holds the result.
void beginSupportDistances(const SupportGraph& graph, std::span<const std::uint8_t> alive, SupportSearch& search);
bool continueSupportDistances(const SupportGraph& graph, SupportSearch& search, WorkQuota& quota);

// Fills `unsupported` (cleared first) from the distances of a finished search over `alive`: what
// findUnsupported returns.
void listUnsupported(const SupportGraph& graph, std::span<const std::uint8_t> alive, int span,
                     std::span<const std::int32_t> distance, std::vector<std::int32_t>& unsupported);

// Fills `unsupported` (cleared first) with the alive, non-fixed chunks, in ascending order, whose
// support got weaker than both their built distance and `span` allow. Chunks that never reached the
// ground in the intact building are never listed.
void findUnsupported(const SupportGraph& graph, std::span<const std::uint8_t> alive, int span,
                     SupportSearch& search, std::vector<std::int32_t>& unsupported);

} // namespace rubble::destruction
