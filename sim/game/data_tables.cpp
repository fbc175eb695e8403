/*
 * Builds the game's three destruction DataTables as engine objects and fills them with generated
 * rows. Tests can then read, change, add, free or remove rows. Each table has a Store holding the
 * row buffers and a vector of RowMapElement. publish() copies that vector's data pointer, size,
 * capacity and free-list head into the table object, so every change to the elements must be
 * followed by publish(). Fields are located by property name through the row structure's
 * reflection and are passed in and out as doubles.
 */
#include "sim/game/data_tables.h"

#include "sim/game/game_places.h"

#include <algorithm>
#include <cmath>

namespace sim::game {

namespace {

using engine::PropertyKind;

constexpr const char* kAssetNames[kTableCount] = {"BuildingParam", "DestructionParam", "DestructionCommonParam"};
constexpr std::string_view kAssetFolder = "/Game/Product/Assets/Parameters/Destruction/";

// For BuildingParam this is the folder followed by "BuildingParam"; tableAssetPath then appends a
// dot and the object name.
std::string packagePath(TableId id) { return std::string(kAssetFolder) + kAssetNames[static_cast<int>(id)]; }

// Returns false and writes nothing for a null type or row, an unknown name, or a kind other than
// the four handled. Int and Byte round to nearest, so 2.5 becomes 3; Byte then keeps only the low
// eight bits, so 300 is stored as 44. A Bool sets or clears only the property's mask bits in its
// byte, leaving the other bitfields in that byte as they were.
bool writeField(const engine::Struct* type, std::uint8_t* row, std::string_view name, double value) {
  const engine::Property* p = type != nullptr ? type->findProperty(name) : nullptr;
  if (p == nullptr || row == nullptr)
    return false;
  std::uint8_t* at = row + p->offset;
  switch (p->kind) {
  case PropertyKind::Float: writeAt(at, 0, static_cast<float>(value)); return true;
  case PropertyKind::Int: writeAt(at, 0, static_cast<std::int32_t>(std::lround(value))); return true;
  case PropertyKind::Byte: *at = static_cast<std::uint8_t>(std::lround(value)); return true;
  case PropertyKind::Bool:
    at += p->byteOffset;
    *at = value != 0 ? static_cast<std::uint8_t>(*at | p->fieldMask) : static_cast<std::uint8_t>(*at & ~p->fieldMask);
    return true;
  default: return false;
  }
}

// Mirrors writeField for the same four kinds, each returned as a double; a Bool reads as 1.0 or
// 0.0 from its mask bits.
std::optional<double> readField(const engine::Struct* type, const std::uint8_t* row, std::string_view name) {
  const engine::Property* p = type != nullptr ? type->findProperty(name) : nullptr;
  if (p == nullptr || row == nullptr)
    return std::nullopt;
  const std::uint8_t* at = row + p->offset;
  switch (p->kind) {
  case PropertyKind::Float: return readAt<float>(at, 0);
  case PropertyKind::Int: return readAt<std::int32_t>(at, 0);
  case PropertyKind::Byte: return *at;
  case PropertyKind::Bool: return (at[p->byteOffset] & p->fieldMask) != 0 ? 1.0 : 0.0;
  default: return std::nullopt;
  }
}

// A row as name/value pairs; fields the row structure lacks are passed over.
using RowValues = std::vector<std::pair<std::string_view, double>>;

// Building types: full chunk hit points 5000 for 118, 10000 for 9, 2500 for 5; minimum hit 100
// for all but 2 (5001); collapse rate 21 % for 59, 10 % for 16, the rest spread over 1-61 %.
RowValues buildingRow(int id) {
  // The cycle starts at id 76: 76 gets 1, 86 gets 61, and 87 starts over at 1.
  static constexpr float kOtherRates[] = {1, 5, 15, 25, 30, 35, 40, 45, 50, 55, 61};
  // Ids 1-118 get 5000, ids 119-127 get 10000, and ids 128-132 get 2500.
  float hp = id <= 118 ? 5000.0f : id <= 127 ? 10000.0f : 2500.0f;
  // With kBuildingTypes at 132, only ids 131 and 132 get 5001.
  float minHit = id > kBuildingTypes - 2 ? 5001.0f : 100.0f;
  float rate = id <= 59 ? 21.0f : id <= 75 ? 10.0f : kOtherRates[(id - 76) % std::size(kOtherRates)];
  return {{"fHitPoints", hp},           {"fHitPointsOnline", hp},    {"fInvincibleDamageThreshold", minHit},
          {"fExplosionDamageRate", 1},  {"fMonsterDamageRate", 1},   {"fDestructionRate", rate},
          {"fCollapseTime", 3},         {"fCollapseSpeed", 1},       {"fDebrisRate", 1},
          {"nScore", 100 + id},         {"nMaterialType", id % 4},   {"nSoundType", id % 3},
          {"bLandmark", id % 17 == 0},  {"bShowDamageEffect", 1},    {"fEffectScale", 1}};
}

// Prop types: 90 hit points for 61 of them, 10 to 500 overall.
RowValues propRow(int id) {
  static constexpr float kOtherHp[] = {10, 20, 30, 50, 60, 120, 150, 200, 250, 300, 400, 500};
  // From id 62 the twelve values repeat in turn: 62 gets 10, 73 gets 500, and 74 gets 10 again.
  float hp = id <= 61 ? 90.0f : kOtherHp[(id - 62) % std::size(kOtherHp)];
  return {{"fHitPoints", hp},
          {"fHitPointsOnline", hp},
          {"fImpulseRate", 1.0 + (id % 5) * 0.25},
          {"fImpulseAtLocationRate", 0.5 + (id % 4) * 0.25},
          {"fMass", 100 + id * 10},
          {"fLinearDamping", 0.1},
          {"fAngularDamping", 0.2},
          {"fLifeTimeAfterDestruction", 5},
          {"nScore", 10 + id},
          {"nSoundType", id % 3},
          {"nEffectType", id % 5},
          {"bKnockBack", 1},
          {"bDestroyOnHit", id % 7 == 0}};
}

// Debris of collapses: row "1" is the PC's (10 s, 30 % of visible debris deleted, all of it
// off screen); row "2" another platform's.
RowValues commonRow(int id) {
  // Any id other than 1 gets the second platform's values; the constructor makes only ids 1 and 2.
  if (id == 1)
    return {{"FallEndTime", 10}, {"Reduction_NoRenderd", 100}, {"Reduction_FirstShot", 30}, {"Reduction_Damage", 30}};
  return {{"FallEndTime", 8}, {"Reduction_NoRenderd", 100}, {"Reduction_FirstShot", 50}, {"Reduction_Damage", 50}};
}

} // namespace

std::string tableAssetPath(TableId id) { return packagePath(id) + "." + kAssetNames[static_cast<int>(id)]; }

// Owns one table's rows. The unique_ptr buffers do not move when elements grows, so row pointers
// held elsewhere stay valid. firstFree and freeCount mirror the free list that is published to the
// table.
struct DataTables::Store {
  engine::Object* table = nullptr;
  const engine::Struct* rowStruct = nullptr;
  std::vector<RowMapElement> elements;
  std::vector<std::unique_ptr<std::uint8_t[]>> rows;
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;

  // Name::find does not register names, so an unknown string returns null without adding to the
  // name table. Free slots are skipped because their row is null.
  RowMapElement* find(std::string_view name) {
    engine::Name n = engine::Name::find(name);
    if (n.isNone())
      return nullptr;
    for (RowMapElement& e : elements)
      if (e.row != nullptr && e.name == n)
        return &e;
    return nullptr;
  }
};

// A store is created even when its table cannot be made, so store(id) is always valid. A missing
// class or row structure leaves that table null and empty. Rows are named "1" up to the row count.
// Values for properties the structure lacks are dropped by writeField.
DataTables::DataTables(engine::Class* dataTableClass, RowStructs structs) {
  const engine::Struct* types[kTableCount] = {structs.building, structs.destruction, structs.common};
  const int counts[kTableCount] = {kBuildingTypes, kPropTypes, 2};
  RowValues (*const makers[kTableCount])(int) = {&buildingRow, &propRow, &commonRow};
  for (int t = 0; t < kTableCount; ++t) {
    stores_[t] = std::make_unique<Store>();
    Store& s = *stores_[t];
    s.rowStruct = types[t];
    if (dataTableClass == nullptr || s.rowStruct == nullptr)
      continue;
    auto id = static_cast<TableId>(t);
    s.table = engine::constructObject(dataTableClass, engine::findOrCreatePackage(packagePath(id)), kAssetNames[t],
                                      engine::RF_Public | engine::RF_Standalone);
    if (s.table == nullptr)
      continue;
    if (const engine::Property* p = dataTableClass->findProperty("RowStruct"))
      writeAt(s.table, p->offset, s.rowStruct);
    // Leaves room for eight rows beyond the game's, so that many addRow calls do not move the
    // element array.
    s.elements.reserve(counts[t] + 8);
    for (int row = 1; row <= counts[t]; ++row) {
      std::uint8_t* data = addRow(id, std::to_string(row));
      for (const auto& [name, value] : makers[t](row))
        writeField(s.rowStruct, data, name, value);
    }
  }
}

// Each pointer is cleared before destroyObject runs, so the store never refers to an object while
// it is being destroyed or afterwards.
DataTables::~DataTables() {
  for (auto& s : stores_) {
    engine::Object* table = s->table;
    s->table = nullptr;
    if (table != nullptr)
      engine::destroyObject(table);
  }
}

DataTables::Store& DataTables::store(TableId id) const { return *stores_[static_cast<int>(id)]; }

// Does nothing for a table that was never made or has been forgotten. An empty vector publishes a
// null pointer rather than whatever data() returns.
void DataTables::publish(Store& s) {
  if (s.table == nullptr)
    return;
  writeAt(s.table, places::kRowMapElements, s.elements.empty() ? nullptr : s.elements.data());
  writeAt(s.table, places::kRowMapCount, static_cast<std::int32_t>(s.elements.size()));
  writeAt(s.table, places::kRowMapCapacity, static_cast<std::int32_t>(s.elements.capacity()));
  writeAt(s.table, places::kRowMapFirstFree, s.firstFree);
  writeAt(s.table, places::kRowMapFreeCount, s.freeCount);
}

engine::Object* DataTables::table(TableId id) const { return store(id).table; }
const engine::Struct* DataTables::rowStruct(TableId id) const { return store(id).rowStruct; }

std::uint8_t* DataTables::findRow(TableId id, std::string_view name) const {
  RowMapElement* e = store(id).find(name);
  return e != nullptr ? static_cast<std::uint8_t*>(e->row) : nullptr;
}

std::vector<std::string> DataTables::rowNames(TableId id) const {
  std::vector<std::string> names;
  for (const RowMapElement& e : store(id).elements)
    if (e.row != nullptr)
      names.push_back(e.name.toString());
  return names;
}

// A missing row gives a null row pointer, which readField turns into an empty result.
std::optional<double> DataTables::field(TableId id, std::string_view row, std::string_view name) const {
  return readField(store(id).rowStruct, findRow(id, row), name);
}

bool DataTables::setField(TableId id, std::string_view row, std::string_view name, double value) {
  return writeField(store(id).rowStruct, findRow(id, row), name, value);
}

bool DataTables::removeRow(TableId id, std::string_view name) {
  Store& s = store(id);
  RowMapElement* e = s.find(name);
  if (s.table == nullptr || e == nullptr)
    return false;
  // Erasing shifts every later element down one place. The row's buffer stays owned by rows.
  s.elements.erase(s.elements.begin() + (e - s.elements.data()));
  publish(s);
  return true;
}

// Freed slots form a chain. Freeing element 3 and then element 7 leaves firstFree at 7, element 7
// linking to 3, element 3 linking to -1, and freeCount at 2.
bool DataTables::openFreeSlot(TableId id, std::string_view name) {
  Store& s = store(id);
  RowMapElement* e = s.find(name);
  if (s.table == nullptr || e == nullptr)
    return false;
  // A freed element links to the next free one; the row itself stays allocated with the store.
  *e = {.name = {}, .row = nullptr, .hashNext = s.firstFree, .hashIndex = -1};
  s.firstFree = static_cast<std::int32_t>(e - s.elements.data());
  s.freeCount += 1;
  publish(s);
  return true;
}

// Rejects a missing table or row structure, an empty name, and a name already held by a live row.
// A name left only in a free slot can be added again. The buffer is value-initialised, so it
// starts all zero, and it is at least 8 bytes.
std::uint8_t* DataTables::addRow(TableId id, std::string_view name) {
  Store& s = store(id);
  if (s.table == nullptr || s.rowStruct == nullptr || name.empty() || s.find(name) != nullptr)
    return nullptr;
  auto size = static_cast<std::size_t>(std::max(s.rowStruct->propertiesSize, 8));
  s.rows.push_back(std::make_unique<std::uint8_t[]>(size));
  std::uint8_t* row = s.rows.back().get();
  s.elements.push_back({.name = engine::Name::findOrAdd(name), .row = row, .hashNext = -1,
                        .hashIndex = static_cast<std::int32_t>(s.elements.size())});
  // push_back may have moved the element array, so the table has to be given the new pointer and
  // capacity.
  publish(s);
  return row;
}

// Clears every store whose table is this object, so later publish calls skip it and the destructor
// does not destroy it a second time.
void DataTables::forget(const engine::Object* object) {
  for (auto& s : stores_)
    if (s->table == object)
      s->table = nullptr;
}

} // namespace sim::game
