#pragma once
// Checked access to the game's destruction tables. The engine may unload or rebuild a table at any
// time, and the rows are read as raw memory, so every access first asks tableValid(): the table
// still lives and its row map has the shape a table loaded from the game files has.
//
// Game thread only; nothing here is locked.

#include "mod/host/engine.h"
#include "core/object_tracker.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rubble::game {

inline constexpr std::string_view kBuildingParamPath =
    "/Game/Product/Assets/Parameters/Destruction/BuildingParam.BuildingParam";
inline constexpr std::string_view kDestructionParamPath =
    "/Game/Product/Assets/Parameters/Destruction/DestructionParam.DestructionParam";
inline constexpr std::string_view kDestructionCommonParamPath =
    "/Game/Product/Assets/Parameters/Destruction/DestructionCommonParam.DestructionCommonParam";

// A table the mod holds: empty until opened.
struct TableRef {
  WeakObjectRef table;
  const host::Struct* rowStruct = nullptr;
};

// Finds the table at `assetPath` and checks that it is a DataTable with the analysed engine's
// layout, `rowStruct` rows and a row map without free slots. On failure `ref` is empty and
// `reason` says why.
bool openTable(TableRef& ref, std::string_view assetPath, const host::Struct* rowStruct, std::string& reason);
// The table still lives and its row map can be walked by index.
bool tableValid(const TableRef& ref);
// The data of the first live row named `name` in row-map order; null when none.
std::uint8_t* findRow(const TableRef& ref, host::Name name);
// The row named by the decimal text of `id`. Never adds a name to the engine's name table: an ID
// the engine has no name for has no row.
std::uint8_t* findRowById(const TableRef& ref, std::int32_t id);

// Compares an object's own copy of a row with the table's row, property by property (inherited
// ones included); only properties of 1 to 16 bytes at or after `firstOffset` take part. Returns how
// many took part; each difference increments `differences`, and the first one's name goes to
// `firstDifferenceName` when given.
int compareRowCopy(const host::Struct* rowStruct, const std::uint8_t* row, const std::uint8_t* copy,
                   std::int32_t firstOffset, int& differences, std::string* firstDifferenceName);

// A row of the common debris table with the game's own values, read before the mod writes any.
struct CommonParamRow {
  std::uint8_t* row = nullptr;
  host::Name name;
  float fallEndTime = 0;
  std::int32_t reductionNoRenderd = 0;
  std::int32_t reductionFirstShot = 0;
  std::int32_t reductionDamage = 0;
};

struct CommonParamTable {
  TableRef ref;
  // Field offsets in a row; the analysed build has them at 8, 12, 16 and 20.
  std::int32_t fallEndTime = -1, reductionNoRenderd = -1, reductionFirstShot = -1, reductionDamage = -1;
  std::vector<CommonParamRow> rows;
  float gameFallEndTime = -1; // FallEndTime of row "1"; negative: not found
  bool modified = false;      // the rows hold values the mod wrote
};

// Opens DestructionCommonParam and reads its rows and the game's values. Succeeds at once while the
// table is valid and its rows are read.
bool openCommonParamTable(CommonParamTable& table, std::string& reason);

} // namespace rubble::game
