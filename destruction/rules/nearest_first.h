#pragma once
// The one ordering of blast and shockwave targets: nearest first, ties by smaller chunk index.
// Two ways to reach it, for the two sizes of the job; neither allocates once the vector has grown.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace rubble::destruction {

template <class Hit>
bool nearerFirst(const Hit& a, const Hit& b) {
  return a.distance < b.distance || (a.distance == b.distance && a.chunk < b.chunk);
}

// Keeps the `count` nearest hits, in order. A blast keeps a few dozen of possibly thousands, so
// only those few are ordered.
template <class Hit>
void keepNearest(std::vector<Hit>& hits, std::size_t count) {
  if (hits.size() > count) {
    std::nth_element(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(count), hits.end(), nearerFirst<Hit>);
    hits.resize(count);
  }
  std::sort(hits.begin(), hits.end(), nearerFirst<Hit>);
}

// Orders all hits. A shockwave over a large neighbour yields thousands of hits whose distances
// repeat in runs, where a comparison sort spends most of its time mispredicting; this byte-wise
// radix sort is linear and borrows the vector's own spare room as its second buffer. Stable, so
// hits that arrive in ascending chunk order leave with ties by index.
// `hits` must be in ascending chunk order with distances that are finite and not negative (for
// such floats the bit patterns order like the values).
template <class Hit>
void sortNearestFirst(std::vector<Hit>& hits) {
  const std::size_t n = hits.size();
  if (n < 2) return;
  const auto key = [](const Hit& h) { return std::bit_cast<std::uint32_t>(h.distance + 0.0f); }; // -0 as +0
  hits.resize(2 * n);
  Hit* from = hits.data();
  Hit* to = from + n;
  for (int shift = 0; shift < 32; shift += 8) {
    std::size_t start[256] = {};
    for (std::size_t i = 0; i < n; ++i) ++start[(key(from[i]) >> shift) & 0xFFu];
    if (start[(key(from[0]) >> shift) & 0xFFu] == n) continue; // every key shares this byte
    std::size_t sum = 0;
    for (std::size_t& s : start) {
      const std::size_t count = s;
      s = sum;
      sum += count;
    }
    for (std::size_t i = 0; i < n; ++i) to[start[(key(from[i]) >> shift) & 0xFFu]++] = from[i];
    std::swap(from, to);
  }
  if (from != hits.data()) std::copy(from, from + n, hits.data());
  hits.resize(n);
}

} // namespace rubble::destruction
