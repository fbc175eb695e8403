/*
 * Reserves room in every scratch array for one building's chunk count, so later checks reuse it
 * instead of allocating.
 */
#include "destruction/rules/scratch.h"

namespace rubble::destruction {

void DestructionScratch::reserve(std::size_t chunks, std::size_t edgesPerChunk) {
  boxes.reserve(chunks);
  flags.reserve(chunks);
  effectiveMaxHp.reserve(chunks);
  blastHits.reserve(chunks);
  chainHits.reserve(2 * chunks); // the nearest-first sort borrows the second half
  unsupported.reserve(chunks);
  breakList.reserve(chunks);
  heights.reserve(chunks);
  schedule.reserve(chunks);
  search.distance.reserve(chunks);
  search.settled.reserve(chunks);
  // The search's ring holds each chunk once as a source plus once per improving edge, plus one.
  search.ring.reserve(chunks + chunks * edgesPerChunk + 1);
  build.order.reserve(chunks);
  build.sorted.reserve(chunks);
  build.cursor.reserve(chunks);
}

} // namespace rubble::destruction
