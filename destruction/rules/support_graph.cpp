#include "destruction/rules/support_graph.h"

#include <algorithm>
#include <limits>

namespace rubble::destruction {

void SupportGraph::reset() {
  rowStart.clear();
  edges.clear();
  grounded.clear();
  fixed.clear();
  builtDistance.clear();
  built = false;
  builtContactTolerance = -1.0f;
  builtGroundTolerance = -1.0f;
}

bool needsRebuild(const SupportGraph& graph, float contactTolerance, float groundTolerance) {
  return !graph.built || !(graph.builtContactTolerance == contactTolerance) ||
         !(graph.builtGroundTolerance == groundTolerance);
}

namespace {

using FoundEdge = SupportBuildScratch::FoundEdge;

bool touches(const Box& a, const Box& b, float contact) {
  return axisGap(a.minZ, a.maxZ, b.minZ, b.maxZ) <= contact && axisGap(a.minY, a.maxY, b.minY, b.maxY) <= contact &&
         axisGap(a.minX, a.maxX, b.minX, b.maxX) <= contact;
}

float footprint(const Box& b) { return (b.maxX - b.minX) * (b.maxY - b.minY); }

// Below must share at least a tenth of the smaller footprint with above, start more than 1 cm lower
// and reach up to above's bottom: a chunk merely beside another, or overlapping it by a sliver,
// holds it sideways, not from below.
bool holdsFromBelow(const Box& below, const Box& above, float contact) {
  const float ox = std::min(below.maxX, above.maxX) - std::max(below.minX, above.minX);
  const float oy = std::min(below.maxY, above.maxY) - std::max(below.minY, above.minY);
  const float overlap = ox > 0.0f && oy > 0.0f ? ox * oy : 0.0f;
  const float smaller = std::min(footprint(below), footprint(above));
  return overlap > 0.0f && smaller > 0.0f && overlap >= 0.1f * smaller && below.minZ < above.minZ - 1.0f &&
         below.maxZ >= above.minZ - contact;
}

void connect(std::uint32_t a, std::uint32_t b, const Box& boxA, const Box& boxB, float contact,
             std::vector<FoundEdge>& found) {
  if (holdsFromBelow(boxA, boxB, contact)) {
    found.push_back({a, b, 0});
    found.push_back({b, a, 1});
  } else if (holdsFromBelow(boxB, boxA, contact)) {
    found.push_back({b, a, 0});
    found.push_back({a, b, 1});
  } else {
    found.push_back({a, b, 1});
    found.push_back({b, a, 1});
  }
}

// Sweep along x: a box only meets boxes whose minimum x lies within its own x extent plus the
// tolerance, so each box looks ahead in x order until the first box that starts too far out.
void sweepContacts(const SupportBuildScratch& s, float contact, std::vector<FoundEdge>& found) {
  if (!(contact >= 0.0f)) return; // no gap is ever that small
  const std::size_t m = s.order.size();
  for (std::size_t i = 0; i < m; ++i) {
    const Box& a = s.sorted[i];
    for (std::size_t j = i + 1; j < m; ++j) {
      const Box& b = s.sorted[j];
      // Written as the same difference the x gap uses, so that rounding can never end the sweep
      // before a box the contact test would accept.
      if (b.minX - a.maxX > contact) break;
      if (touches(a, b, contact)) connect(s.order[i], s.order[j], a, b, contact, found);
    }
  }
}

void groupBySource(std::size_t n, SupportBuildScratch& s, SupportGraph& graph) {
  graph.rowStart.assign(n + 1, 0);
  for (const FoundEdge& e : s.found) ++graph.rowStart[e.from + 1];
  for (std::size_t i = 0; i < n; ++i) graph.rowStart[i + 1] += graph.rowStart[i];
  s.cursor.assign(graph.rowStart.begin(), graph.rowStart.end() - 1);
  graph.edges.resize(s.found.size());
  for (const FoundEdge& e : s.found) graph.edges[s.cursor[e.from]++] = {e.to, e.weight};
}

// Marks a chunk that is not there: below every real distance, so no edge can ever improve it and
// the search needs a single comparison per edge. Chunk order in the game's part arrays is arbitrary,
// so every extra data-dependent branch here is a likely misprediction.
constexpr std::int32_t kAbsent = -1;

// The 0-1 search shared by the intact-building distances (`allAlive`) and the checks.
void computeDistances(const SupportGraph& graph, std::span<const std::uint8_t> alive, bool allAlive,
                      SupportSearch& search) {
  const std::size_t n = graph.size();
  search.distance.resize(n);
  search.settled.assign(n, 0);
  std::int32_t* dist = search.distance.data();
  std::uint8_t* settled = search.settled.data();

  // Every chunk enters at most once as a source and once per edge that improved it, so this ring
  // can never overflow; it grows with the graph and is then reused.
  const std::size_t capacity = n + graph.edges.size() + 1;
  if (search.ring.size() < capacity) search.ring.resize(capacity);
  std::uint32_t* ring = search.ring.data();
  std::size_t head = 0;
  std::size_t tail = 0;

  for (std::size_t i = 0; i < n; ++i) {
    const bool present = graph.fixed[i] || allAlive || (i < alive.size() && alive[i]);
    dist[i] = present ? kUnreachable : kAbsent;
    if (graph.fixed[i] || (present && graph.grounded[i])) {
      dist[i] = 0;
      ring[tail++] = static_cast<std::uint32_t>(i);
    }
  }

  const SupportEdge* edges = graph.edges.data();
  const std::uint32_t* rowStart = graph.rowStart.data();
  while (head != tail) {
    const std::uint32_t u = ring[head];
    if (++head == capacity) head = 0;
    // The first time a chunk leaves the front its distance is final; later copies are stale.
    if (settled[u]) continue;
    settled[u] = 1;
    const std::int32_t du = dist[u];
    for (std::uint32_t e = rowStart[u], end = rowStart[u + 1]; e < end; ++e) {
      const std::uint32_t v = edges[e].to;
      const std::int32_t dv = du + edges[e].weight;
      if (dv >= dist[v]) continue;
      dist[v] = dv;
      if (edges[e].weight == 0) {
        head = head == 0 ? capacity - 1 : head - 1;
        ring[head] = v;
      } else {
        ring[tail] = v;
        if (++tail == capacity) tail = 0;
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i)
    if (dist[i] == kAbsent) dist[i] = kUnreachable;
}

} // namespace

void buildSupportGraph(SupportGraph& graph, std::span<const Box> boxes, std::span<const std::uint8_t> fixed,
                       float contactTolerance, float groundTolerance, SupportBuildScratch& scratch,
                       SupportSearch& search) {
  const std::size_t n = boxes.size();
  graph.built = false;
  graph.grounded.assign(n, 0);
  graph.fixed.assign(n, 0);

  float bottom = std::numeric_limits<float>::max();
  scratch.order.clear();
  for (std::size_t i = 0; i < n; ++i) {
    graph.fixed[i] = i < fixed.size() && fixed[i] ? 1 : 0;
    if (!isValid(boxes[i])) continue;
    bottom = std::min(bottom, boxes[i].minZ);
    scratch.order.push_back(static_cast<std::uint32_t>(i));
  }
  for (const std::uint32_t i : scratch.order) graph.grounded[i] = boxes[i].minZ <= bottom + groundTolerance ? 1 : 0;

  // Invalid boxes stay out of the sweep altogether: a NaN would break the ordering it relies on.
  std::sort(scratch.order.begin(), scratch.order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return boxes[a].minX < boxes[b].minX || (boxes[a].minX == boxes[b].minX && a < b);
  });
  scratch.sorted.clear();
  for (const std::uint32_t i : scratch.order) scratch.sorted.push_back(boxes[i]);

  scratch.found.clear();
  sweepContacts(scratch, contactTolerance, scratch.found);
  groupBySource(n, scratch, graph);

  computeDistances(graph, {}, true, search);
  graph.builtDistance.assign(search.distance.begin(), search.distance.end());
  graph.builtContactTolerance = contactTolerance;
  graph.builtGroundTolerance = groundTolerance;
  graph.built = true;
}

std::span<const std::int32_t> supportDistances(const SupportGraph& graph, std::span<const std::uint8_t> alive,
                                               SupportSearch& search) {
  computeDistances(graph, alive, false, search);
  return search.distance;
}

void findUnsupported(const SupportGraph& graph, std::span<const std::uint8_t> alive, int span,
                     SupportSearch& search, std::vector<std::int32_t>& unsupported) {
  unsupported.clear();
  if (!graph.built) return;
  computeDistances(graph, alive, false, search);
  const std::size_t n = graph.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (graph.fixed[i] || i >= alive.size() || !alive[i]) continue;
    const std::int32_t built = graph.builtDistance[i];
    if (!isReachable(built)) continue;
    if (search.distance[i] > std::max(built, span)) unsupported.push_back(static_cast<std::int32_t>(i));
  }
}

} // namespace rubble::destruction
