/*
 * Answers lookups by enum value or row index from two fixed tables. anchorName() indexes an array
 * of names in the order of the Anchor enum, and checkRow() returns one of the identifying
 * stretches that CodeImage reads out of the built image. Both fall back to a fixed answer when the
 * index is out of range instead of reading past the table.
 */
#include "sim/game/code_anchors.h"

namespace sim::game {

const char* anchorName(Anchor anchor) {
  // The enum value is the index into this array, so an enumerator that is added or reordered in
  // Anchor needs the same change here, or every later name shifts by one.
  static const char* const names[kAnchorCount] = {
      "BldTakeDamage", "BldBeginPlay",    "Setup",      "CommonRow",       "Platform",
      "BreakApart",    "ShowParts",       "PartCollision", "CanDamagePart", "DestroyCore",
      "CollapsePart",  "ReduceByLv",      "DamagePartThunk", "DamagePart",  "DestroyAllThunk",
      "DestroyAll",    "DestrBeginPlay",  "PropBeginPlay", "PropTakeDamage", "PropImpulse",
  };
  auto i = static_cast<int>(anchor);
  // A value at or above kAnchorCount, which only a cast can produce, gives "?" instead of reading
  // past the array.
  return i < kAnchorCount ? names[i] : "?";
}

const CheckRow& checkRow(int index) {
  static const CheckRow rows[kCheckRowCount] = {
      {"TD_Head", Anchor::BldTakeDamage, 0, 599, 0},
      {"TD_Part", Anchor::BldTakeDamage, 1158, 252, 0},
      {"TD_Vfx", Anchor::BldTakeDamage, 1661, 67, 0},
      {"TD_Collapse", Anchor::BldTakeDamage, 2171, 321, 0},
      {"BP_Setup", Anchor::BldBeginPlay, 0, 70, 0},
      {"Setup_Copy", Anchor::Setup, 0, 475, 0},
      {"BreakApart", Anchor::BreakApart, 0, 129, 0},
      {"ShowParts", Anchor::ShowParts, 0, 283, 0},
      {"PartCollision", Anchor::PartCollision, 0, 239, 0},
      {"CanDamagePart", Anchor::CanDamagePart, 0, 176, 0},
      {"DP_Thunk", Anchor::DamagePartThunk, 0, 265, 0},
      {"DamagePart", Anchor::DamagePart, 0, 211, 0},
      {"DA_Thunk", Anchor::DestroyAllThunk, 0, 130, 1},
      {"DestroyAll", Anchor::DestroyAll, 0, 81, 1},
      {"Core_Head", Anchor::DestroyCore, 0, 374, 1},
      {"Core_Parts", Anchor::DestroyCore, 462, 139, 1},
      {"BP_Fall", Anchor::BldBeginPlay, 1131, 22, 2},
      {"CommonRow", Anchor::CommonRow, 0, 122, 2},
      {"Platform", Anchor::Platform, 0, 3, 2},
      {"Collapse_Reduce", Anchor::CollapsePart, 0, 350, 2},
      {"ReduceByLv", Anchor::ReduceByLv, 0, 23, 2},
      {"DestrBeginPlay", Anchor::DestrBeginPlay, 0, 381, 3},
      {"PropBeginPlay", Anchor::PropBeginPlay, 0, 89, 3},
      {"PropTD_HP", Anchor::PropTakeDamage, 1531, 270, 3},
      {"PropImpulse", Anchor::PropImpulse, 0, 421, 3},
  };
  // An out-of-range index, negative or too large, falls back to row 0. A caller therefore cannot
  // tell a bad index from a request for the first row.
  return rows[index < 0 || index >= kCheckRowCount ? 0 : index];
}

} // namespace sim::game
