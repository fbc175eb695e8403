#pragma once
// Plain, obviously-right versions of the destruction searches: every pair tested, a textbook
// shortest-path search, a filter over every chunk followed by a full sort. The tests hold the real
// ones against these on many random buildings; the benchmarks time them side by side.

#include <cstdint>
#include <span>
#include <vector>

#include "destruction/rules/action_queue.h"
#include "destruction/rules/blast.h"
#include "destruction/rules/box.h"
#include "destruction/rules/chain_reaction.h"
#include "destruction/rules/support_graph.h"

namespace rubble::destruction::testing {

struct ReferenceEdge {
  std::uint32_t from;
  std::uint32_t to;
  std::uint8_t weight;
  friend bool operator==(const ReferenceEdge&, const ReferenceEdge&) = default;
  friend auto operator<=>(const ReferenceEdge&, const ReferenceEdge&) = default;
};

// The support graph built by testing every pair of chunks against the contact and hold rules, its
// intact distances by Dijkstra.
SupportGraph allPairsSupportGraph(std::span<const Box> boxes, std::span<const std::uint8_t> fixed, float contact,
                                  float ground);

// The edges of a built graph, sorted the same way.
std::vector<ReferenceEdge> graphEdges(const SupportGraph& graph);

// Grounded flags by the plain rule.
std::vector<std::uint8_t> referenceGrounded(std::span<const Box> boxes, float ground);

// Dijkstra with a binary heap over the graph's edges; chunks present when fixed or alive (`alive`
// empty: every chunk).
std::vector<std::int32_t> dijkstraDistances(const SupportGraph& graph, std::span<const std::uint8_t> alive);

// Unsupported chunks from Dijkstra distances and the graph's built distances.
std::vector<std::int32_t> referenceUnsupported(const SupportGraph& graph, std::span<const std::uint8_t> alive,
                                               int span);

// Every chunk tested, nearest point found by clamping, full stable sort, then cut.
std::vector<BlastHit> bruteForceBlast(std::span<const Box> boxes, std::span<const std::uint8_t> eligible, int hitIndex,
                                      const Vec3& centre, float hitDamage, const BlastParams& params);

// Every chunk tested, full stable sort by distance.
std::vector<ChainHit> bruteForceChainHits(const Box& source, float radius, float strength, std::span<const Box> boxes,
                                          std::span<const float> maxHp, std::span<const std::uint8_t> eligible);

// A deliberately naive action queue: one list of waiting actions scanned every frame, the ready ones
// stably sorted and taken from the front.
struct NaiveQueue {
  std::vector<Action> waiting;
  std::vector<Action> ready;
  std::int64_t next = 0;

  void push(Action a);
  void collectDue(double now);
  bool popReady(Action& out);
  void drop(std::uint64_t building);
  std::size_t pending() const { return waiting.size() + ready.size(); }
};

} // namespace rubble::destruction::testing
