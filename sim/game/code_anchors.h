#pragma once
// The places in the game executable's code that a reader of the code finds from the class tables
// and the reflected functions, and the stretches of code around them that identify this build.

#include "sim/sim_api.h"

#include <cstdint>

namespace sim::game {

// Functions of the game's code that others reach: through a class table entry, as the native
// entry of a reflected function, or as the target of a call inside another of them.
enum class Anchor : std::uint8_t {
  BldTakeDamage,   // yVoxelBuilding table entry 174
  BldBeginPlay,    // yVoxelBuilding table entry 98
  Setup,           // called at BldBeginPlay + 65
  CommonRow,       // called at BldBeginPlay + 1134
  Platform,        // called at CommonRow + 66
  BreakApart,      // called at BldTakeDamage + 594; callable as void(void* building, uint32_t mask)
  ShowParts,       // called at BreakApart + 109
  PartCollision,   // called at BreakApart + 124
  CanDamagePart,   // called at BldTakeDamage + 1169
  DestroyCore,     // called at BldTakeDamage + 2487
  CollapsePart,    // called at DestroyCore + 555
  ReduceByLv,      // called at CollapsePart + 174
  DamagePartThunk, // native entry of the reflected DamagePart
  DamagePart,      // called at DamagePartThunk + 233
  DestroyAllThunk, // native entry of the reflected DestroyAllWithEffect
  DestroyAll,      // called at DestroyAllThunk + 109
  DestrBeginPlay,  // yCDestructionBase table entry 98
  PropBeginPlay,   // yCPropBase table entry 98
  PropTakeDamage,  // yCPropBase table entry 174
  PropImpulse,     // called at PropTakeDamage + 1580
};
inline constexpr int kAnchorCount = 20;

SIM_API const char* anchorName(Anchor anchor);

// The classes whose interface tables live in the image.
enum class ImageClass : std::uint8_t { Building, DestructionBase, Prop };
inline constexpr int kImageClassCount = 3;

// Interface-table slots the game's classes fill with their own code.
inline constexpr int kBeginPlaySlot = 98;
inline constexpr int kTakeDamageSlot = 174;
// Entries in each class table (the engine's actor tables are longer than the slots above need).
inline constexpr int kInterfaceTableEntries = 192;

// Reflected functions whose native entries are code of the image.
enum class NativeFunction : std::uint8_t { DamagePart, DestroyAllWithEffect };
inline constexpr int kNativeFunctionCount = 2;

// A stretch of code that identifies this build: `length` bytes at anchor + offset. `group` is the
// feature the stretch belongs to (0 buildings, 1 collapses, 2 debris, 3 props).
struct CheckRow {
  const char* name;
  Anchor anchor;
  std::uint32_t offset;
  std::uint32_t length;
  int group;
};
inline constexpr int kCheckRowCount = 25;
SIM_API const CheckRow& checkRow(int index);

} // namespace sim::game
