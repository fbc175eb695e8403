/*
 * Opens the game's DataTables through reflection and then reads their rows as raw memory at the
 * analysed engine's fixed offsets. openTable checks the class, the RowStruct offset, the row
 * struct and a row map without free slots. Every later row access goes through elementAt, which
 * re-reads and re-validates the map on each step, so a table the engine freed or rebuilt ends a
 * walk instead of being read stale. openCommonParamTable builds on this: it checks four field
 * offsets, then readCommonRows copies each row's game values.
 */
#include "game/data_tables.h"

#include "game/binding.h"

#include <cmath>
#include <cstring>

namespace rubble::game {

namespace {

// The analysed engine's DataTable: the row structure pointer, then the row map (a hash map from
// row name to row data) whose elements are {name, row pointer, hash links}.
constexpr std::int32_t kRowStructOffset = 40;
// The element array pointer is at 48, the count at 56, the capacity at 60 and the free-slot count
// at 100. Each element is 24 bytes, with the row pointer 8 bytes in, after the name.
constexpr std::size_t kElementsOffset = 48;
constexpr std::size_t kCountOffset = 56;
constexpr std::size_t kCapacityOffset = 60;
constexpr std::size_t kFreeSlotsOffset = 100;
constexpr std::size_t kElementBytes = 24;
constexpr std::size_t kElementRowOffset = 8;
// Upper bound on the count validRowMap accepts; a larger count rejects the map.
constexpr std::int32_t kMaxRows = 100000;

// Largest property compareRowCopy looks at: values and small structs, not arrays of rows.
constexpr std::int32_t kMaxComparedBytes = 16;

// Copies a T from byte `offset` of `base` without needing alignment; it checks nothing, so the
// offset must be known to lie inside the object.
template <class T>
T read(const void* base, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const std::uint8_t*>(base) + offset, sizeof value);
  return value;
}

struct RowMap {
  const std::uint8_t* elements = nullptr;
  std::int32_t count = 0;
};

// The row map when every element 0..count-1 is a live row, else an empty map.
RowMap validRowMap(const host::Object* table) {
  const auto* elements = read<const std::uint8_t*>(table, kElementsOffset);
  const auto count = read<std::int32_t>(table, kCountOffset);
  const auto capacity = read<std::int32_t>(table, kCapacityOffset);
  const auto freeSlots = read<std::int32_t>(table, kFreeSlotsOffset);
  // The map is rejected for a null array, a count that is empty or too large, a capacity below the
  // count, or any free slot. With no free slots, indices 0..count-1 are all live rows, so an index
  // walk never lands in a hole.
  if (elements == nullptr || count <= 0 || count > kMaxRows || capacity < count || freeSlots != 0)
    return {};
  return {elements, count};
}

// Element `i` of the table's row map, re-validated first (the engine may have rebuilt the map).
bool elementAt(const TableRef& ref, std::int32_t i, host::Name& name, std::uint8_t*& row) {
  const host::Object* table = ref.table.get();
  if (table == nullptr)
    return false;
  const RowMap map = validRowMap(table);
  // An index at or past count ends a walk, and a rejected map has count 0, so it ends at index 0;
  // callers loop until this returns false.
  if (i >= map.count)
    return false;
  // Element i starts 24*i bytes in, so element 3 is at byte 72.
  const std::uint8_t* element = map.elements + kElementBytes * static_cast<std::size_t>(i);
  name = read<host::Name>(element, 0);
  row = read<std::uint8_t*>(element, kElementRowOffset);
  return true;
}

// Stores the reason and returns false, so each failure path is a single return.
bool fail(std::string& reason, const char* text) {
  reason = text;
  return false;
}

bool commonRowHoldsGameValues(const CommonParamRow& r) {
  auto percent = [](std::int32_t v) { return v >= 0 && v <= 100; };
  // FallEndTime must be finite and from 0 to 3600 seconds, and each reduction from 0 to 100. One
  // row outside these ranges fails the whole read.
  return std::isfinite(r.fallEndTime) && r.fallEndTime >= 0 && r.fallEndTime <= 3600 &&
         percent(r.reductionNoRenderd) && percent(r.reductionFirstShot) && percent(r.reductionDamage);
}

bool readCommonRows(CommonParamTable& t, std::string& reason) {
  // Reset first, so a failed read leaves no rows and a negative gameFallEndTime.
  t.rows.clear();
  t.gameFallEndTime = -1;
  host::Name name;
  std::uint8_t* row = nullptr;
  for (std::int32_t i = 0; elementAt(t.ref, i, name, row); ++i) {
    // A null row pointer is skipped rather than failing the read.
    if (row == nullptr)
      continue;
    CommonParamRow r{row,
                     name,
                     read<float>(row, static_cast<std::size_t>(t.fallEndTime)),
                     read<std::int32_t>(row, static_cast<std::size_t>(t.reductionNoRenderd)),
                     read<std::int32_t>(row, static_cast<std::size_t>(t.reductionFirstShot)),
                     read<std::int32_t>(row, static_cast<std::size_t>(t.reductionDamage))};
    if (!commonRowHoldsGameValues(r)) {
      // One bad row also discards the rows already read.
      t.rows.clear();
      return fail(reason, "a DestructionCommonParam row holds unexpected values");
    }
    // When several rows are named "1", the last one read sets gameFallEndTime.
    if (host::nameText(name) == "1")
      t.gameFallEndTime = r.fallEndTime;
    t.rows.push_back(r);
  }
  // Success needs at least one row and a row "1". Fresh game values also clear `modified`.
  if (!t.rows.empty() && t.gameFallEndTime >= 0) {
    t.modified = false;
    return true;
  }
  t.rows.clear();
  return fail(reason, "row 1 of DestructionCommonParam was not found");
}

} // namespace

bool openTable(TableRef& ref, std::string_view assetPath, const host::Struct* rowStruct, std::string& reason) {
  // Cleared first, so every failure leaves the table unset; rowStruct is stored even when opening
  // fails.
  ref.table.reset();
  ref.rowStruct = rowStruct;
  host::Object* table = host::findObject(assetPath);
  if (table == nullptr)
    return fail(reason, "the table is not loaded");
  if (rowStruct == nullptr)
    return fail(reason, "its row struct is missing");
  const host::Class* dataTable = findClass("/Script/Engine.DataTable");
  if (dataTable == nullptr || !host::isA(table, dataTable))
    return fail(reason, "the object is not a DataTable");
  // The reflected offset must equal the fixed 40 before the raw read below relies on it.
  if (propertyOffset(dataTable, "RowStruct", 8) != kRowStructOffset)
    return fail(reason, "DataTable.RowStruct is not where the analysed engine has it");
  if (read<const host::Struct*>(table, kRowStructOffset) != rowStruct)
    return fail(reason, "the table uses a different row struct");
  // Held as a weak reference, so later accesses notice when the engine frees the table.
  ref.table.set(table);
  if (ref.table.get() == nullptr)
    return fail(reason, "the table cannot be tracked");
  // The map must pass validRowMap now, otherwise the reference is dropped again.
  if (validRowMap(table).count == 0) {
    ref.table.reset();
    return fail(reason, "the table's row map has free slots (unexpected for a table loaded from the game files)");
  }
  return true;
}

bool tableValid(const TableRef& ref) {
  const host::Object* table = ref.table.get();
  return table != nullptr && validRowMap(table).count > 0;
}

// The first matching row in index order wins. The walk stops early if the table dies partway
// through.
std::uint8_t* findRow(const TableRef& ref, host::Name name) {
  host::Name rowName;
  std::uint8_t* row = nullptr;
  for (std::int32_t i = 0; elementAt(ref, i, rowName, row); ++i)
    if (rowName == name && row != nullptr)
      return row;
  return nullptr;
}

std::uint8_t* findRowById(const TableRef& ref, std::int32_t id) {
  // The name is only looked up, never added. For example, id 42 becomes the name "42", or None
  // when the engine has no such name.
  const host::Name name = host::findName(std::to_string(id));
  return name.isNone() ? nullptr : findRow(ref, name);
}

int compareRowCopy(const host::Struct* rowStruct, const std::uint8_t* row, const std::uint8_t* copy,
                   std::int32_t firstOffset, int& differences, std::string* firstDifferenceName) {
  int compared = 0;
  host::forEachPropertyInChain(rowStruct, [&](const host::Property* p) {
    // Size is element size times array dimension: an int32[3] gives 12 and takes part, and a
    // 16-byte struct takes part too.
    const std::int32_t size = host::elementSize(p) * host::arrayDim(p);
    const std::int32_t offset = host::offsetOf(p);
    if (size < 1 || size > kMaxComparedBytes || offset < firstOffset)
      return;
    ++compared;
    bool differs = false;
    if (host::isBoolProperty(p)) {
      // A bool may share its byte with other bitfields, so only the bits in the property's mask
      // are compared.
      const std::size_t at = static_cast<std::size_t>(offset + host::boolByteOffset(p));
      differs = ((row[at] ^ copy[at]) & host::boolFieldMask(p)) != 0;
    } else {
      differs = std::memcmp(row + offset, copy + offset, static_cast<std::size_t>(size)) != 0;
    }
    if (!differs)
      return;
    // differences is only ever increased, so it can add up over several calls. The name is taken
    // only when it was still 0, that is, for the first difference of all.
    if (differences++ == 0 && firstDifferenceName != nullptr)
      *firstDifferenceName = host::propertyNameText(p);
  });
  return compared;
}

bool openCommonParamTable(CommonParamTable& t, std::string& reason) {
  // Already open with rows read: return without re-reading, so values the mod has written are not
  // taken for the game's.
  if (tableValid(t.ref) && !t.rows.empty())
    return true;
  const host::Struct* rowStruct = findStruct("/Script/Bro_00.yStDestructionCommonParam");
  if (!openTable(t.ref, kDestructionCommonParamPath, rowStruct, reason))
    return false;
  t.fallEndTime = propertyOffset(rowStruct, "FallEndTime", 4);
  t.reductionNoRenderd = propertyOffset(rowStruct, "Reduction_NoRenderd", 4);
  t.reductionFirstShot = propertyOffset(rowStruct, "Reduction_FirstShot", 4);
  t.reductionDamage = propertyOffset(rowStruct, "Reduction_Damage", 4);
  // A changed layout fails here, before readCommonRows reads any field.
  if (t.fallEndTime != 8 || t.reductionNoRenderd != 12 || t.reductionFirstShot != 16 || t.reductionDamage != 20)
    return fail(reason, "the DestructionCommonParam row layout differs from the analysed game build");
  return readCommonRows(t, reason);
}

} // namespace rubble::game
