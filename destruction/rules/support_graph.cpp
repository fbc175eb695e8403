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
  generation += 1;
}

bool needsRebuild(const SupportGraph& graph, float contactTolerance, float groundTolerance) {
  return !graph.built || !(graph.builtContactTolerance == contactTolerance) ||
         !(graph.builtGroundTolerance == groundTolerance);
}

namespace {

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

// The two edges of a touching pair, in the order the build has always found them.
template <class Emit>
void connect(std::uint32_t a, std::uint32_t b, const Box& boxA, const Box& boxB, float contact, Emit&& emit) {
  if (holdsFromBelow(boxA, boxB, contact)) {
    emit(a, b, 0);
    emit(b, a, 1);
  } else if (holdsFromBelow(boxB, boxA, contact)) {
    emit(b, a, 0);
    emit(a, b, 1);
  } else {
    emit(a, b, 1);
    emit(b, a, 1);
  }
}

// Sweep along x: a box only meets boxes whose minimum x lies within its own x extent plus the
// tolerance, so each box looks ahead in x order until the first box that starts too far out.
// Resumes at box i against box j; true once every box has been swept.
template <class Emit>
bool sweepContacts(SupportBuildScratch& s, WorkQuota& quota, Emit&& emit) {
  const float contact = s.contact;
  if (!(contact >= 0.0f)) return true; // no gap is ever that small
  const std::size_t m = s.order.size();
  for (; s.i < m; ++s.i, s.j = s.i + 1) {
    const Box& a = s.sorted[s.i];
    for (; s.j < m; ++s.j) {
      if (quota.spent()) return false;
      quota.left -= 1;
      const Box& b = s.sorted[s.j];
      // Written as the same difference the x gap uses, so that rounding can never end the sweep
      // before a box the contact test would accept.
      if (b.minX - a.maxX > contact) break;
      if (touches(a, b, contact)) {
        connect(s.order[s.i], s.order[s.j], a, b, contact, emit);
        quota.left -= 2;
      }
    }
  }
  return true;
}

// Grows `v` to `n` entries a slice at a time: the room is taken at once (the system hands it out
// untouched), the entries are filled in steps. True once `v` holds `n`.
template <class T>
bool growTo(std::vector<T>& v, std::size_t n, WorkQuota& quota) {
  if (v.size() >= n) return true;
  if (v.capacity() < n) v.reserve(n);
  while (v.size() < n) {
    if (quota.spent()) return false;
    const std::size_t step = std::min<std::size_t>(n - v.size(), static_cast<std::size_t>(quota.left) * 8);
    v.resize(v.size() + step);
    quota.left -= static_cast<std::int64_t>(step / 8 + 1);
  }
  return true;
}

void restartSweep(SupportBuildScratch& s) {
  s.i = 0;
  s.j = 1;
}

// Marks a chunk that is not there: below every real distance, so no edge can ever improve it and
// the search needs a single comparison per edge. Chunk order in the game's part arrays is arbitrary,
// so every extra data-dependent branch here is a likely misprediction.
constexpr std::int32_t kAbsent = -1;

// The 0-1 search shared by the intact-building distances (`allAlive`) and the checks: sources in
// ascending index order; alive flags are read here only.
void startDistances(const SupportGraph& graph, std::span<const std::uint8_t> alive, bool allAlive,
                    SupportSearch& search) {
  const std::size_t n = graph.size();
  search.distance.resize(n);
  search.settled.assign(n, 0);
  // Every chunk enters at most once as a source and once per edge that improved it, so this ring
  // can never overflow; it grows with the graph and is then reused.
  search.capacity = n + graph.edges.size() + 1;
  if (search.ring.size() < search.capacity) search.ring.resize(search.capacity);
  search.head = 0;
  search.tail = 0;
  std::int32_t* dist = search.distance.data();
  for (std::size_t i = 0; i < n; ++i) {
    const bool present = graph.fixed[i] || allAlive || (i < alive.size() && alive[i]);
    dist[i] = present ? kUnreachable : kAbsent;
    if (graph.fixed[i] || (present && graph.grounded[i])) {
      dist[i] = 0;
      search.ring[search.tail++] = static_cast<std::uint32_t>(i);
    }
  }
  search.running = true;
}

bool advanceDistances(const SupportGraph& graph, SupportSearch& search, WorkQuota& quota) {
  if (!search.running) return true;
  std::int32_t* dist = search.distance.data();
  std::uint8_t* settled = search.settled.data();
  std::uint32_t* ring = search.ring.data();
  const std::size_t capacity = search.capacity;
  std::size_t head = search.head;
  std::size_t tail = search.tail;
  std::int64_t left = quota.left;
  const SupportEdge* edges = graph.edges.data();
  const std::uint32_t* rowStart = graph.rowStart.data();
  while (head != tail && left > 0) {
    const std::uint32_t u = ring[head];
    if (++head == capacity) head = 0;
    left -= 1;
    // The first time a chunk leaves the front its distance is final; later copies are stale.
    if (settled[u]) continue;
    settled[u] = 1;
    const std::int32_t du = dist[u];
    left -= static_cast<std::int64_t>(rowStart[u + 1] - rowStart[u]);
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
  quota.left = left;
  search.head = head;
  search.tail = tail;
  if (head != tail) return false;
  for (std::size_t i = 0, n = graph.size(); i < n; ++i)
    if (dist[i] == kAbsent) dist[i] = kUnreachable;
  quota.left -= static_cast<std::int64_t>(graph.size());
  search.running = false;
  return true;
}

} // namespace

void beginSupportGraph(SupportGraph& graph, std::span<const Box> boxes, std::span<const std::uint8_t> fixed,
                       float contactTolerance, float groundTolerance, SupportBuildScratch& scratch) {
  const std::size_t n = boxes.size();
  graph.built = false;
  graph.grounded.assign(n, 0);
  graph.fixed.assign(n, 0);
  graph.edges.clear();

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

  graph.rowStart.assign(n + 1, 0);
  scratch.contact = contactTolerance;
  scratch.ground = groundTolerance;
  restartSweep(scratch);
  scratch.phase = SupportBuildScratch::Phase::Count;
}

bool continueSupportGraph(SupportGraph& graph, SupportBuildScratch& scratch, SupportSearch& search,
                          WorkQuota& quota) {
  using Phase = SupportBuildScratch::Phase;
  const std::size_t n = graph.size();
  std::uint32_t* rowStart = graph.rowStart.data();
  switch (scratch.phase) {
  case Phase::Idle: return graph.built;
  case Phase::Count:
    if (!sweepContacts(scratch, quota, [rowStart](std::uint32_t from, std::uint32_t, std::uint8_t) { ++rowStart[from + 1]; }))
      return false;
    for (std::size_t i = 0; i < n; ++i) rowStart[i + 1] += rowStart[i];
    scratch.cursor.assign(graph.rowStart.begin(), graph.rowStart.end() - 1);
    graph.edges.clear();
    quota.left -= static_cast<std::int64_t>(n);
    scratch.phase = Phase::SizeEdges;
    [[fallthrough]];
  case Phase::SizeEdges:
    if (!growTo(graph.edges, rowStart[n], quota)) return false;
    restartSweep(scratch);
    scratch.phase = Phase::Place;
    [[fallthrough]];
  case Phase::Place: {
    std::uint32_t* cursor = scratch.cursor.data();
    SupportEdge* edges = graph.edges.data();
    if (!sweepContacts(scratch, quota, [cursor, edges](std::uint32_t from, std::uint32_t to, std::uint8_t weight) {
          edges[cursor[from]++] = {to, weight};
        }))
      return false;
    scratch.phase = Phase::SizeQueue;
    [[fallthrough]];
  }
  case Phase::SizeQueue:
    if (!growTo(search.ring, n + graph.edges.size() + 1, quota)) return false;
    startDistances(graph, {}, true, search);
    scratch.phase = Phase::Distances;
    [[fallthrough]];
  case Phase::Distances:
    if (!advanceDistances(graph, search, quota)) return false;
    graph.builtDistance.assign(search.distance.begin(), search.distance.end());
    graph.builtContactTolerance = scratch.contact;
    graph.builtGroundTolerance = scratch.ground;
    graph.built = true;
    scratch.phase = Phase::Idle;
    return true;
  }
  return false;
}

void buildSupportGraph(SupportGraph& graph, std::span<const Box> boxes, std::span<const std::uint8_t> fixed,
                       float contactTolerance, float groundTolerance, SupportBuildScratch& scratch,
                       SupportSearch& search) {
  beginSupportGraph(graph, boxes, fixed, contactTolerance, groundTolerance, scratch);
  WorkQuota all = WorkQuota::unlimited();
  continueSupportGraph(graph, scratch, search, all);
}

void beginSupportDistances(const SupportGraph& graph, std::span<const std::uint8_t> alive, SupportSearch& search) {
  startDistances(graph, alive, false, search);
}

bool continueSupportDistances(const SupportGraph& graph, SupportSearch& search, WorkQuota& quota) {
  return advanceDistances(graph, search, quota);
}

std::span<const std::int32_t> supportDistances(const SupportGraph& graph, std::span<const std::uint8_t> alive,
                                               SupportSearch& search) {
  startDistances(graph, alive, false, search);
  WorkQuota all = WorkQuota::unlimited();
  advanceDistances(graph, search, all);
  return search.distance;
}

void listUnsupported(const SupportGraph& graph, std::span<const std::uint8_t> alive, int span,
                     std::span<const std::int32_t> distance, std::vector<std::int32_t>& unsupported) {
  unsupported.clear();
  if (!graph.built) return;
  const std::size_t n = std::min(graph.size(), distance.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (graph.fixed[i] || i >= alive.size() || !alive[i]) continue;
    const std::int32_t built = graph.builtDistance[i];
    if (!isReachable(built)) continue;
    if (distance[i] > std::max(built, span)) unsupported.push_back(static_cast<std::int32_t>(i));
  }
}

void findUnsupported(const SupportGraph& graph, std::span<const std::uint8_t> alive, int span,
                     SupportSearch& search, std::vector<std::int32_t>& unsupported) {
  unsupported.clear();
  if (!graph.built) return;
  listUnsupported(graph, alive, span, supportDistances(graph, alive, search), unsupported);
}

} // namespace rubble::destruction
