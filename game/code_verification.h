#pragma once
// Checks that the game executable's code the mod relies on is the analysed build's: locates the
// anchors from class vtables, reflected natives and the calls between them, compares the
// identifying stretches and the calls between anchors, and decides per code group whether the
// features that need it may run. Nothing here writes to the game.

#include "game/code_checks.h"
#include "game/code_ranges.h"
#include "core/mod_status.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace rubble::game {

// What the binding found by reflection. Null means missing.
struct CodeInputs {
  // Per CodeClass: the class default object's vtable pointer (its first 8 bytes); null when the
  // class or its default object is missing.
  std::array<const void*, kCodeClassCount> classVtables{};
  // yVoxelBuilding's reflected DamagePart and DestroyAllWithEffect: their native entries.
  const void* damagePartNative = nullptr;
  const void* destroyAllNative = nullptr;
};

struct CodeCheckResults {
  std::array<bool, kCodeGroupCount> verified{true, true, true, true};
  std::array<const std::uint8_t*, kCodeAnchorCount> anchors{}; // null when not found
  std::array<std::string, kCodeAnchorCount> anchorReasons;     // why an anchor is null
  int passed = 0;                                              // byte checks that matched
  int total = kByteCheckCount;
  std::array<std::string, kCodeGroupCount> reasons; // the first failure of each group

  bool groupVerified(CodeGroup group) const { return verified[static_cast<std::size_t>(group)]; }
  const std::uint8_t* anchor(CodeAnchor a) const { return anchors[static_cast<std::size_t>(a)]; }
};

// Runs every check against the game executable and logs one line per group ("core" and the
// others). Once, on the binding's thread, before the hooks do work. Throws only what the log
// throws (no output device).
void verifyGameCode(const CodeInputs& inputs, CodeCheckResults& results);

// The same over given ranges and byte checks instead of the process's executable and the analysed
// build's table; `results.total` becomes the number of checks given.
void verifyGameCode(const CodeInputs& inputs, const CodeRanges& ranges, std::span<const ByteCheck> checks,
                    CodeCheckResults& results);

// The target of the call (E8) or jump (E9) with a 32-bit displacement at `site`, when the
// instruction and its target both lie in code; otherwise null.
const std::uint8_t* callTarget(const CodeRanges& ranges, const std::uint8_t* site);

// ---- Values derived from the results --------------------------------------------------------

// The game's BreakApart(building, mask), only when the group "core" is verified; else null.
const void* breakApartAddress(const CodeCheckResults& results);

// What the game's own building and prop classes hold at their TakeDamage and BeginPlay slots; an
// object whose vtable holds anything else runs other code. Null entries were not found.
struct ExpectedVtableEntries {
  const void* bldTakeDamage = nullptr;
  const void* bldBeginPlay = nullptr;
  const void* propTakeDamage = nullptr;
  const void* propBeginPlay = nullptr;
};
ExpectedVtableEntries expectedVtableEntries(const CodeCheckResults& results);

// One row of the mod page's list of code groups (published in ModStatus).
using ::rubble::CodeGroupEntry;
std::array<CodeGroupEntry, kCodeGroupCount> codeGroupList(const CodeCheckResults& results);

} // namespace rubble::game
