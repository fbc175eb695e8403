/*
 * Plain reference versions of the destruction rules, for tests to check the engine against. An
 * all-pairs support graph is built with referenceGrounded and dijkstraDistances and stores the
 * distances it was built with; referenceUnsupported later compares fresh distances with those.
 * Blast and chain damage are worked out by brute force and sorted by distance. NaiveQueue orders
 * actions with linear scans.
 */
#include "tests/destruction/reference.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace rubble::destruction::testing {

namespace {

// A box with a non-finite coordinate or an inverted extent is invalid, and every function here
// skips it: it gets no edges, no grounding and no damage.
bool valid(const Box& b) {
  const float v[6] = {b.minX, b.minY, b.minZ, b.maxX, b.maxY, b.maxZ};
  for (float f : v)
    if (!std::isfinite(f)) return false;
  return b.minX <= b.maxX && b.minY <= b.maxY && b.minZ <= b.maxZ;
}

// Intervals [a0, a1] and [b0, b1] are no more than `tol` apart.
bool near(float a0, float a1, float b0, float b1, float tol) {
  const float gap = std::max(a0, b0) - std::min(a1, b1);
  return gap <= 0.0f ? 0.0f <= tol : gap <= tol;
}

// lo supports hi when their footprints overlap by at least 10 % of the smaller one, lo starts more
// than 1 unit lower, and lo's top comes within `contact` of hi's bottom. Two stacked 250 cm chunks
// pass: the overlap is full, 0 < 249, and 250 >= 250 - contact.
bool below(const Box& lo, const Box& hi, float contact) {
  const float w = std::min(lo.maxX, hi.maxX) - std::max(lo.minX, hi.minX);
  const float d = std::min(lo.maxY, hi.maxY) - std::max(lo.minY, hi.minY);
  const float overlap = (w > 0.0f && d > 0.0f) ? w * d : 0.0f;
  const float areaLo = (lo.maxX - lo.minX) * (lo.maxY - lo.minY);
  const float areaHi = (hi.maxX - hi.minX) * (hi.maxY - hi.minY);
  const float smaller = areaLo < areaHi ? areaLo : areaHi;
  return overlap > 0.0f && smaller > 0.0f && overlap >= 0.1f * smaller && lo.minZ < hi.minZ - 1.0f &&
         lo.maxZ >= hi.minZ - contact;
}

// A fixed chunk always counts as present, and an empty `alive` means every chunk is present. An
// index past the end of `alive` counts as absent.
bool usablePresent(const SupportGraph& g, std::span<const std::uint8_t> alive, std::size_t i) {
  return g.fixed[i] || alive.empty() || (i < alive.size() && alive[i]);
}

} // namespace

// Every pair is tested, so the cost is quadratic. Both directions get an edge: weight 0 from a
// supporting box up to the one it carries, 1 otherwise. Rising is therefore free and each sideways
// step costs 1, so an arm chunk three out from a column is at distance 3.
SupportGraph allPairsSupportGraph(std::span<const Box> boxes, std::span<const std::uint8_t> fixed, float contact,
                                  float ground) {
  const std::uint32_t n = static_cast<std::uint32_t>(boxes.size());
  std::vector<std::vector<SupportEdge>> rows(n);
  for (std::uint32_t a = 0; a < n; ++a)
    for (std::uint32_t b = a + 1; b < n; ++b) {
      const Box& A = boxes[a];
      const Box& B = boxes[b];
      if (!valid(A) || !valid(B)) continue;
      if (!near(A.minX, A.maxX, B.minX, B.maxX, contact) || !near(A.minY, A.maxY, B.minY, B.maxY, contact) ||
          !near(A.minZ, A.maxZ, B.minZ, B.maxZ, contact))
        continue;
      rows[a].push_back({b, static_cast<std::uint8_t>(below(A, B, contact) ? 0 : 1)});
      rows[b].push_back({a, static_cast<std::uint8_t>(below(B, A, contact) ? 0 : 1)});
    }
  SupportGraph g;
  // The rows are flattened so that chunk i's edges run from rowStart[i] to rowStart[i + 1];
  // rowStart holds n + 1 entries.
  g.rowStart.push_back(0);
  for (const auto& row : rows) {
    g.edges.insert(g.edges.end(), row.begin(), row.end());
    g.rowStart.push_back(static_cast<std::uint32_t>(g.edges.size()));
  }
  g.grounded = referenceGrounded(boxes, ground);
  g.fixed.assign(fixed.begin(), fixed.end());
  // The fixed flags are padded with zeros, or cut, to exactly one per box.
  g.fixed.resize(n, 0);
  // An empty `alive` makes every chunk present, so these are the distances of the intact
  // structure.
  g.builtDistance = dijkstraDistances(g, {});
  g.built = true;
  g.builtContactTolerance = contact;
  g.builtGroundTolerance = ground;
  return g;
}

// The edges are sorted so that two graphs can be compared whatever order their rows were built in.
std::vector<ReferenceEdge> graphEdges(const SupportGraph& graph) {
  std::vector<ReferenceEdge> edges;
  for (std::uint32_t i = 0; i < graph.size(); ++i)
    for (const SupportEdge& e : graph.edgesFrom(i)) edges.push_back({i, e.to, e.weight});
  std::sort(edges.begin(), edges.end());
  return edges;
}

// Grounding is measured from the lowest valid bottom, not from zero: a box counts as grounded when
// its minZ is within `ground` of that bottom.
std::vector<std::uint8_t> referenceGrounded(std::span<const Box> boxes, float ground) {
  float bottom = std::numeric_limits<float>::max();
  for (const Box& b : boxes)
    if (valid(b)) bottom = std::min(bottom, b.minZ);
  std::vector<std::uint8_t> grounded;
  for (const Box& b : boxes) grounded.push_back(valid(b) && b.minZ <= bottom + ground ? 1 : 0);
  return grounded;
}

std::vector<std::int32_t> dijkstraDistances(const SupportGraph& graph, std::span<const std::uint8_t> alive) {
  const std::size_t n = graph.size();
  std::vector<std::int32_t> dist(n, kUnreachable);
  using Item = std::pair<std::int32_t, std::uint32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
  for (std::uint32_t i = 0; i < n; ++i)
    if (graph.fixed[i] || (usablePresent(graph, alive, i) && graph.grounded[i])) {
      dist[i] = 0;
      open.push({0, i});
    }
  while (!open.empty()) {
    const auto [d, u] = open.top();
    open.pop();
    if (d > dist[u]) continue;
    for (const SupportEdge& e : graph.edgesFrom(u)) {
      // A dead chunk is never entered, so it carries no support on to the chunks beyond it.
      if (!usablePresent(graph, alive, e.to)) continue;
      if (d + e.weight < dist[e.to]) {
        dist[e.to] = d + e.weight;
        open.push({dist[e.to], e.to});
      }
    }
  }
  return dist;
}

// A live, non-fixed chunk that was reachable when the graph was built falls when its current
// distance exceeds the larger of its built distance and `span`. A balcony built 3 out, with span
// 2, compares 3 > 3 and stands. `alive` must hold one entry per chunk here.
std::vector<std::int32_t> referenceUnsupported(const SupportGraph& graph, std::span<const std::uint8_t> alive,
                                               int span) {
  const std::vector<std::int32_t> now = dijkstraDistances(graph, alive);
  std::vector<std::int32_t> out;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(graph.size()); ++i) {
    const std::int32_t built = graph.builtDistance[static_cast<std::size_t>(i)];
    if (graph.fixed[i] || !alive[i] || built >= kUnreachable) continue;
    if (now[i] > std::max(built, span)) out.push_back(i);
  }
  return out;
}

std::vector<BlastHit> bruteForceBlast(std::span<const Box> boxes, std::span<const std::uint8_t> eligible, int hitIndex,
                                      const Vec3& c, float hitDamage, const BlastParams& p) {
  std::vector<BlastHit> hits;
  // Written as !(x > 0), the checks also return nothing for NaN.
  if (!(hitDamage > 0) || !(p.radius > 0) || !(p.strength > 0) || p.maxChunks <= 0) return hits;
  for (int i = 0; i < static_cast<int>(boxes.size()); ++i) {
    const Box& b = boxes[i];
    if (i == hitIndex || !eligible[i] || !valid(b)) continue;
    // Nearest point of the box to the centre, then the distance to it.
    const float dx = std::fabs(c.x - std::clamp(c.x, b.minX, b.maxX));
    const float dy = std::fabs(c.y - std::clamp(c.y, b.minY, b.maxY));
    const float dz = std::fabs(c.z - std::clamp(c.z, b.minZ, b.maxZ));
    float d = 0;
    switch (p.shape) {
    case BlastShape::Sphere: d = std::sqrt(dx * dx + dy * dy + dz * dz); break;
    case BlastShape::Box: d = std::max({dx, dy, dz}); break;
    // Scaling dz by 1/3 lets a column reach three times as far up and down; the slab scales it by
    // 3, so it reaches a third as far.
    case BlastShape::VerticalColumn: d = std::sqrt(dx * dx + dy * dy + (dz / 3) * (dz / 3)); break;
    case BlastShape::HorizontalSlab: d = std::sqrt(dx * dx + dy * dy + (3 * dz) * (3 * dz)); break;
    }
    if (d > p.radius) continue;
    const float v = std::min(std::max(d / p.radius, 0.0f), 1.0f);
    float f = 0;
    switch (p.falloff) {
    case BlastFalloff::Constant: f = 1; break;
    case BlastFalloff::Linear: f = 1 - v; break;
    case BlastFalloff::Smooth: f = 1 - v * v * (3 - 2 * v); break;
    // At v = 0 this gives (1 - 0.1) / 0.9 = 1, and at v = 1 it gives (0.1 - 0.1) / 0.9 = 0,
    // clamped into [0, 1].
    case BlastFalloff::InverseSquare: f = std::min(std::max((1 / (9 * v * v + 1) - 0.1f) / 0.9f, 0.0f), 1.0f); break;
    }
    const float damage = p.strength * hitDamage * f;
    if (damage > 0) hits.push_back({i, damage, d});
  }
  // The sort is stable, so equal distances keep index order; only the maxChunks nearest hits are
  // then kept.
  std::stable_sort(hits.begin(), hits.end(), [](const BlastHit& a, const BlastHit& b) { return a.distance < b.distance; });
  if (hits.size() > static_cast<std::size_t>(p.maxChunks)) hits.resize(static_cast<std::size_t>(p.maxChunks));
  return hits;
}

// The distance is the gap between the two boxes, 0 when they overlap. Damage is the target's max
// HP times strength times a smoothstep falloff: at half the radius, w = 0.5 gives 1 - 0.25 x 2 =
// 0.5. Unlike the blast, the number of hits is not capped.
std::vector<ChainHit> bruteForceChainHits(const Box& s, float radius, float strength, std::span<const Box> boxes,
                                          std::span<const float> maxHp, std::span<const std::uint8_t> eligible) {
  std::vector<ChainHit> hits;
  if (!valid(s) || !(strength > 0) || !(radius > 0)) return hits;
  for (int i = 0; i < static_cast<int>(boxes.size()) && i < static_cast<int>(maxHp.size()); ++i) {
    const Box& b = boxes[i];
    if (!eligible[i] || !valid(b)) continue;
    const float gx = std::max(0.0f, std::max(s.minX, b.minX) - std::min(s.maxX, b.maxX));
    const float gy = std::max(0.0f, std::max(s.minY, b.minY) - std::min(s.maxY, b.maxY));
    const float gz = std::max(0.0f, std::max(s.minZ, b.minZ) - std::min(s.maxZ, b.maxZ));
    const float d = std::sqrt(gx * gx + gy * gy + gz * gz);
    if (d > radius) continue;
    const float w = std::min(d / radius, 1.0f);
    const float damage = maxHp[i] * strength * (1 - w * w * (3 - 2 * w));
    // At exactly the radius, w = 1 and the damage is 0, so the chunk is left out.
    if (damage > 0) hits.push_back({i, damage, d});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const ChainHit& a, const ChainHit& b) { return a.distance < b.distance; });
  return hits;
}

// The rising sequence number breaks ties between actions at equal distance, in push order.
void NaiveQueue::push(Action a) {
  a.sequence = next++;
  waiting.push_back(a);
}

// Every action due at or before `now` moves to ready, and then all of ready is sorted again by
// distance and sequence, so a nearer action collected later goes ahead of older ones.
void NaiveQueue::collectDue(double now) {
  for (std::size_t i = 0; i < waiting.size();) {
    if (waiting[i].due <= now) {
      ready.push_back(waiting[i]);
      waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  std::stable_sort(ready.begin(), ready.end(), [](const Action& a, const Action& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.sequence < b.sequence;
  });
}

bool NaiveQueue::popReady(Action& out) {
  if (ready.empty()) return false;
  out = ready.front();
  ready.erase(ready.begin());
  return true;
}

// The building's actions are removed from both the waiting and the ready lists, so none of them
// can run later.
void NaiveQueue::drop(std::uint64_t building) {
  std::erase_if(waiting, [&](const Action& a) { return a.building == building; });
  std::erase_if(ready, [&](const Action& a) { return a.building == building; });
}

} // namespace rubble::destruction::testing
