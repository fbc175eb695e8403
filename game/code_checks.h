#pragma once
// What the mod knows about the analysed game build's machine code: the feature groups that depend
// on it, the places it is found at (anchors), the stretches of code that identify the build (byte
// checks) and the calls between anchors that must still be there (call checks).

#include <cstdint>
#include <span>
#include <string_view>

namespace rubble::game {

// A feature group that runs only when the game code it relies on is the analysed build's.
enum class CodeGroup : std::uint8_t { Core, Collapse, Debris, Props };
inline constexpr int kCodeGroupCount = 4;

struct CodeGroupInfo {
  const char* logName;   // in the log line of its result
  const char* menuTitle; // in the mod page's list of code groups
};
const CodeGroupInfo& codeGroupInfo(CodeGroup group);

// The classes whose class default objects give the vtables the virtual anchors are read from.
enum class CodeClass : std::uint8_t { VoxelBuilding, DestructionBase, PropBase };
inline constexpr int kCodeClassCount = 3;

// Reflected functions of yVoxelBuilding whose native code is an anchor.
enum class CodeNative : std::uint8_t { DamagePart, DestroyAllWithEffect };

// Vtable slots the game's classes fill with their own BeginPlay and TakeDamage.
inline constexpr int kBeginPlaySlot = 98;
inline constexpr int kTakeDamageSlot = 174;

enum class CodeAnchor : std::uint8_t {
  BldTakeDamage,
  BldBeginPlay,
  Setup,
  CommonRow,
  Platform,
  BreakApart,
  ShowParts,
  PartCollision,
  CanDamagePart,
  DestroyCore,
  CollapsePart,
  ReduceByLv,
  DamagePartThunk,
  DamagePart,
  DestroyAllThunk,
  DestroyAll,
  DestrBeginPlay,
  PropBeginPlay,
  PropTakeDamage,
  PropImpulse,
};
inline constexpr int kCodeAnchorCount = 20;

enum class AnchorKind : std::uint8_t {
  Virtual, // entry `slot` of the vtable of `cls`
  Native,  // native code of the reflected function `native`
  Call,    // target of the call or jump at `base` + `offset`
};

struct AnchorDef {
  const char* name;
  AnchorKind kind;
  CodeClass cls;       // Virtual
  int slot;            // Virtual
  CodeNative native;   // Native
  CodeAnchor base;     // Call: always an earlier row
  std::uint32_t offset; // Call
};

// `length` bytes at anchor + offset compared with `expected`: one two-digit hex byte per position,
// separated by single spaces, "??" where the byte depends on where code and data lie (call and
// jump distances, RIP-relative data addresses) and is not compared.
struct ByteCheck {
  const char* name;
  CodeAnchor anchor;
  std::uint32_t offset;
  std::uint32_t length;
  CodeGroup group;
  const char* expected;
};
inline constexpr int kByteCheckCount = 25;

// The call or jump at caller + offset must reach `callee`.
struct CallCheck {
  CodeAnchor caller;
  std::uint32_t offset;
  CodeAnchor callee;
  CodeGroup group;
};
inline constexpr int kCallCheckCount = 5;

// The analysed build's tables, in the order they are resolved and checked.
std::span<const AnchorDef, kCodeAnchorCount> anchorDefs();
std::span<const ByteCheck, kByteCheckCount> byteChecks();
std::span<const CallCheck, kCallCheckCount> callChecks();

const char* anchorName(CodeAnchor anchor);

// True when the `length` bytes at `code` match `expected` (format of ByteCheck::expected). A
// pattern that does not hold exactly `length` well-formed bytes matches nothing. Reads only the
// positions it compares.
bool matchesPattern(const std::uint8_t* code, std::uint32_t length, std::string_view expected);

} // namespace rubble::game
