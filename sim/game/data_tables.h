#pragma once
// The game's three destruction tables as DataTable assets in the engine's memory layout: the row
// structure pointer at 40 and a row map of 24-byte elements (game_places.h). The rows are the
// game's tuning: one per building type, one per destructible prop type, and the common debris
// settings. Tests alter them to reach their readers' failure paths.

#include "sim/engine/reflection.h"
#include "sim/sim_api.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::game {

enum class TableId : std::uint8_t { BuildingParam, DestructionParam, DestructionCommonParam };
inline constexpr int kTableCount = 3;

// "/Game/Product/Assets/Parameters/Destruction/BuildingParam.BuildingParam" and the like.
SIM_API std::string tableAssetPath(TableId id);

// One element of a row map: a live row has a name and a row; a free slot has neither.
struct RowMapElement {
  engine::Name name;
  void* row;
  std::int32_t hashNext;
  std::int32_t hashIndex;
};
static_assert(sizeof(RowMapElement) == 24);

// What the game's tables hold, in numbers a reader can check against.
inline constexpr int kBuildingTypes = 132;
inline constexpr int kPropTypes = 93;

class SIM_API DataTables {
public:
  struct RowStructs {
    const engine::Struct* building = nullptr;
    const engine::Struct* destruction = nullptr;
    const engine::Struct* common = nullptr;
  };
  // Makes each table whose row structure is given, filled with the game's rows.
  DataTables(engine::Class* dataTableClass, RowStructs structs);
  ~DataTables(); // destroys the table objects still alive
  DataTables(const DataTables&) = delete;
  DataTables& operator=(const DataTables&) = delete;

  // The table object; null when not made or destroyed since.
  engine::Object* table(TableId id) const;
  const engine::Struct* rowStruct(TableId id) const;

  // The row named so among the live elements; null when absent.
  std::uint8_t* findRow(TableId id, std::string_view name) const;
  std::vector<std::string> rowNames(TableId id) const; // live rows, in element order

  // A field of a row by its property name (Float, Int, Byte, Bool); empty when absent.
  std::optional<double> field(TableId id, std::string_view row, std::string_view name) const;
  bool setField(TableId id, std::string_view row, std::string_view name, double value);

  // ---- Alterations for tests -----------------------------------------------------------------

  // Takes the row out as a table rebuilt without it would be: the elements close up.
  bool removeRow(TableId id, std::string_view name);
  // Leaves the row's element in place as a free slot, as removing a row at run time does.
  bool openFreeSlot(TableId id, std::string_view name);
  // Appends a zeroed row; null when the name is taken or the table is gone.
  std::uint8_t* addRow(TableId id, std::string_view name);

  // Told by the world when an object is deleted, so a destroyed table is not written again.
  void forget(const engine::Object* object);

private:
  struct Store;
  Store& store(TableId id) const;
  void publish(Store& s);
  std::array<std::unique_ptr<Store>, kTableCount> stores_;
};

} // namespace sim::game
