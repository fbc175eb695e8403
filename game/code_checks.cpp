/*
 * Holds the analysed build's tables: the four code groups with their log and menu names, the
 * anchors in resolution order and the call checks, each handed out as a fixed-size span or looked
 * up by enum value. A Call anchor names an earlier row as its base, so walking anchorDefs() once
 * in order always finds every base already resolved. matchesPattern compares raw code bytes
 * against the textual patterns that byte checks carry.
 */
#include "game/code_checks.h"

#include <charconv>

namespace rubble::game {

namespace {

// Indexed by the CodeGroup value, so the rows must keep the enum's order: Core, Collapse, Debris,
// Props.
constexpr CodeGroupInfo kGroups[kCodeGroupCount] = {
    {"core", "Buildings (chunk damage, blast spread, structure, chain reactions)"},
    {"collapse", "Collapses brought about by the mod"},
    {"debris", "Debris table and debris lifetime"},
    {"props", "Props"},
};

// Only class and slot are filled; the other fields stay value-initialised and are not read for
// this kind.
constexpr AnchorDef virtualEntry(const char* name, CodeClass cls, int slot) {
  return {name, AnchorKind::Virtual, cls, slot, {}, {}, 0};
}
constexpr AnchorDef nativeCode(const char* name, CodeNative native) {
  return {name, AnchorKind::Native, {}, 0, native, {}, 0};
}
// The base must be a row above this one, or a single in-order pass would find it unresolved.
constexpr AnchorDef calledFrom(const char* name, CodeAnchor base, std::uint32_t offset) {
  return {name, AnchorKind::Call, {}, 0, {}, base, offset};
}

using A = CodeAnchor;

// Each call anchor follows a call inside an anchor above it, so one pass in order resolves all.
constexpr AnchorDef kAnchors[kCodeAnchorCount] = {
    virtualEntry("BldTakeDamage", CodeClass::VoxelBuilding, kTakeDamageSlot),
    virtualEntry("BldBeginPlay", CodeClass::VoxelBuilding, kBeginPlaySlot),
    calledFrom("Setup", A::BldBeginPlay, 65),
    calledFrom("CommonRow", A::BldBeginPlay, 1134),
    calledFrom("Platform", A::CommonRow, 66),
    calledFrom("BreakApart", A::BldTakeDamage, 594),
    calledFrom("ShowParts", A::BreakApart, 109),
    calledFrom("PartCollision", A::BreakApart, 124),
    calledFrom("CanDamagePart", A::BldTakeDamage, 1169),
    calledFrom("DestroyCore", A::BldTakeDamage, 2487),
    calledFrom("CollapsePart", A::DestroyCore, 555),
    calledFrom("ReduceByLv", A::CollapsePart, 174),
    nativeCode("DamagePartThunk", CodeNative::DamagePart),
    calledFrom("DamagePart", A::DamagePartThunk, 233),
    nativeCode("DestroyAllThunk", CodeNative::DestroyAllWithEffect),
    calledFrom("DestroyAll", A::DestroyAllThunk, 109),
    virtualEntry("DestrBeginPlay", CodeClass::DestructionBase, kBeginPlaySlot),
    virtualEntry("PropBeginPlay", CodeClass::PropBase, kBeginPlaySlot),
    virtualEntry("PropTakeDamage", CodeClass::PropBase, kTakeDamageSlot),
    calledFrom("PropImpulse", A::PropTakeDamage, 1580),
};

// Each row says the call or jump at caller + offset must reach callee, and ties that check to one
// group.
constexpr CallCheck kCallChecks[kCallCheckCount] = {
    {A::PropBeginPlay, 84, A::DestrBeginPlay, CodeGroup::Props},
    {A::DestroyCore, 76, A::BreakApart, CodeGroup::Collapse},
    {A::DestroyAll, 58, A::DestroyCore, CodeGroup::Collapse},
    {A::DestroyAll, 65, A::DestroyCore, CodeGroup::Collapse},
    {A::DamagePart, 81, A::CanDamagePart, CodeGroup::Core},
};

} // namespace

// No range check: the value must be one of the four groups.
const CodeGroupInfo& codeGroupInfo(CodeGroup group) { return kGroups[static_cast<std::size_t>(group)]; }

std::span<const AnchorDef, kCodeAnchorCount> anchorDefs() { return kAnchors; }

std::span<const CallCheck, kCallCheckCount> callChecks() { return kCallChecks; }

const char* anchorName(CodeAnchor anchor) { return kAnchors[static_cast<std::size_t>(anchor)].name; }

bool matchesPattern(const std::uint8_t* code, std::uint32_t length, std::string_view expected) {
  // "XX" per byte plus one separator between bytes.
  const std::size_t wanted = length == 0 ? 0 : std::size_t{length} * 3 - 1;
  if (expected.size() != wanted)
    return false;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t at = i * 3;
    // After the last byte at + 2 equals the size, so no separator is demanded there.
    if (at + 2 < expected.size() && expected[at + 2] != ' ')
      return false;
    // A wildcard never reads code[i].
    if (expected[at] == '?' && expected[at + 1] == '?')
      continue;
    std::uint8_t value = 0;
    const char* digits = expected.data() + at;
    auto [end, error] = std::from_chars(digits, digits + 2, value, 16);
    // The end check makes a lone digit such as "4 " fail instead of matching 4.
    if (error != std::errc{} || end != digits + 2 || code[i] != value)
      return false;
  }
  return true;
}

} // namespace rubble::game
