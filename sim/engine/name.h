#pragma once
// Engine names: 8-byte handles to texts kept in one process-wide table, compared by value.
//
// As in the engine, matching ignores case and keeps the spelling that was added first, and a text
// ending in "_<digits>" (no leading zero) is stored as its base plus a number, so that the
// generated object names "Class_0", "Class_1", ... all share one table entry.

#include "sim/sim_api.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sim::engine {

struct Name {
  std::uint32_t comparisonIndex = 0; // table entry; 0 is "None"
  std::uint32_t number = 0;          // 0: no number; N + 1 for a text ending in "_N"

  bool isNone() const { return comparisonIndex == 0 && number == 0; }
  friend bool operator==(Name a, Name b) = default;

  // The name of `text`, added to the table when its base is new. Empty text gives None.
  // Any thread.
  SIM_API static Name findOrAdd(std::string_view text);
  // The name of `text` when the table knows its base, else None; never adds. Any thread.
  SIM_API static Name find(std::string_view text);
  // The text as the table spells it, with the number suffix; "None" for None. Any thread.
  SIM_API std::string toString() const;
};

static_assert(sizeof(Name) == 8);

// Number of entries in the name table (None included).
SIM_API std::size_t nameTableSize();

} // namespace sim::engine

template <>
struct std::hash<sim::engine::Name> {
  std::size_t operator()(sim::engine::Name n) const noexcept {
    return std::hash<std::uint64_t>{}((std::uint64_t{n.number} << 32) | n.comparisonIndex);
  }
};
