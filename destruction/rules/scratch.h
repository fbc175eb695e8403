#pragma once
// The per-chunk arrays the destruction checks work in, owned once by the engine and handed to each
// check in turn. Checks clear them and never free them, so after the first few checks no check
// allocates; reserve() up front makes even the first ones allocation-free.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "destruction/rules/blast.h"
#include "destruction/rules/box.h"
#include "destruction/rules/cascade.h"
#include "destruction/rules/chain_reaction.h"
#include "destruction/rules/support_graph.h"

namespace rubble::destruction {

// The most chunks a building may have (the largest MeshPart the engine accepts).
inline constexpr std::size_t kMaxBuildingChunks = 4096;

struct DestructionScratch {
  std::vector<Box> boxes;              // one building's chunk boxes
  std::vector<std::uint8_t> flags;     // eligibility (blast, chain) or alive / fixed flags (structure)
  std::vector<float> effectiveMaxHp;   // maxHp x toughness (chain)
  std::vector<BlastHit> blastHits;
  std::vector<ChainHit> chainHits;
  std::vector<std::int32_t> unsupported;
  std::vector<std::int32_t> breakList;
  std::vector<float> heights;
  std::vector<CascadeBreak> schedule;
  SupportSearch search;
  SupportBuildScratch build;

  // Grows every array to a building of `chunks` chunks with about `edgesPerChunk` support edges each.
  void reserve(std::size_t chunks = kMaxBuildingChunks, std::size_t edgesPerChunk = 32);
};

} // namespace rubble::destruction
