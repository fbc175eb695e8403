// The game's destruction tables read the way the mod reads them: raw engine memory of the
// DataTable object, row map elements of 24 bytes, row fields at their reflected offsets.

#include "tests/game/world_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

namespace gameworldtest {
namespace {

// The three tables the tests index by position: 0 is the building table, 1 the destruction table,
// 2 the common table, and GoWithTheWorld expects all three to vanish with the world.
const char* const kPaths[] = {
    "/Game/Product/Assets/Parameters/Destruction/BuildingParam.BuildingParam",
    "/Game/Product/Assets/Parameters/Destruction/DestructionParam.DestructionParam",
    "/Game/Product/Assets/Parameters/Destruction/DestructionCommonParam.DestructionCommonParam",
};

// One element of the row map: the row's name and the pointer to its row data, which is null for a
// free slot.
struct RawRow {
  std::string name;
  const std::uint8_t* data;
};

// The row map as the mod walks it, with its header.
struct RawTable {
  // Stays null when findObject finds nothing; the constructor then returns early, so every other
  // field keeps its default and elements stays empty.
  host::Object* object = nullptr;
  const void* rowStruct = nullptr;
  // The header counts come straight from the object; count includes free slots, since
  // AlterationsShowInTheEngineLayout still expects 93 after freeing one.
  std::int32_t count = 0, capacity = 0, freeSlots = 0;
  std::vector<RawRow> elements; // every element, free ones with no data

  // The header is read at fixed byte offsets of the object, then the element array is walked with
  // a stride of 24: the name sits at the element's start and the row pointer 8 bytes in, so
  // element 2 has its pointer at byte 56.
  explicit RawTable(const char* path) : object(host::findObject(path)) {
    if (object == nullptr)
      return;
    rowStruct = at<const void*>(object, 40);
    auto* array = at<const std::uint8_t*>(object, 48);
    count = at<std::int32_t>(object, 56);
    capacity = at<std::int32_t>(object, 60);
    freeSlots = at<std::int32_t>(object, 100);
    // A null array ends the walk at once, even if count is nonzero.
    for (std::int32_t i = 0; array != nullptr && i < count; ++i)
      elements.push_back({host::nameText(at<host::Name>(array, i * 24)), at<const std::uint8_t*>(array, i * 24 + 8)});
  }

  // A linear search that skips free slots, so a freed element's leftover name never matches; it
  // gives null when no live row has that name.
  const std::uint8_t* row(std::string_view name) const {
    for (const RawRow& r : elements)
      if (r.data != nullptr && r.name == name)
        return r.data;
    return nullptr;
  }
};

// The offset comes from reflection of the row struct by property name, not from a fixed number as
// in the debris test.
float floatField(const std::uint8_t* row, const host::Struct* type, std::string_view name) {
  return at<float>(row, host::offsetOf(propertyIn(type, name)));
}

class GameTables : public ::testing::Test {
protected:
  // Each test gets its own world, and the tables live only as long as it does.
  std::unique_ptr<sg::GameWorld> world = makeWorld();
  // Row structs are looked up by the script package prefix plus the short struct name.
  host::Struct* rowStruct(const char* name) { return structAt(std::string("/Script/Bro_00.") + name); }
};

TEST_F(GameTables, AreDataTablesAtTheirPathsWithSoundRowMaps) {
  struct Row {
    const char* path;
    const char* rowStruct;
    std::int32_t rows;
  };
  // Each entry gives the table path, its expected row struct and its row count.
  for (Row row : {Row{kPaths[0], "yBuildingParam", 132}, Row{kPaths[1], "yStDestructionParam", 93},
                  Row{kPaths[2], "yStDestructionCommonParam", 2}}) {
    SCOPED_TRACE(row.path);
    RawTable t(row.path);
    ASSERT_NE(t.object, nullptr);
    EXPECT_TRUE(host::isA(t.object, classAt("/Script/Engine.DataTable")));
    EXPECT_EQ(t.rowStruct, rowStruct(row.rowStruct));
    EXPECT_EQ(t.count, row.rows);
    EXPECT_GE(t.capacity, t.count);
    // Freshly loaded tables have no free slots, so every element must carry row data.
    EXPECT_EQ(t.freeSlots, 0);
    for (const RawRow& r : t.elements)
      EXPECT_NE(r.data, nullptr);
  }
}

TEST_F(GameTables, BuildingRowsFollowTheGamesDistributions) {
  RawTable t(kPaths[0]);
  host::Struct* type = rowStruct("yBuildingParam");
  // Each map counts rows per distinct value; std::map keeps its keys sorted, so begin and rbegin
  // give the lowest and highest rate.
  std::map<float, int> hp, minHit, rate;
  for (const RawRow& r : t.elements) {
    hp[floatField(r.data, type, "fHitPoints")] += 1;
    minHit[floatField(r.data, type, "fInvincibleDamageThreshold")] += 1;
    rate[floatField(r.data, type, "fDestructionRate")] += 1;
  }
  // 5 + 118 + 9 = 132 and 130 + 2 = 132, so each distribution covers every row.
  EXPECT_EQ(hp, (std::map<float, int>{{2500, 5}, {5000, 118}, {10000, 9}}));
  EXPECT_EQ(minHit, (std::map<float, int>{{100, 130}, {5001, 2}}));
  // operator[] inserts a zero count for a missing value, so an absent rate fails the comparison
  // rather than throwing.
  EXPECT_EQ(rate[21], 59);
  EXPECT_EQ(rate[10], 16);
  EXPECT_EQ(rate.begin()->first, 1);
  EXPECT_EQ(rate.rbegin()->first, 61);
  // Rows are found by name, and the names at both ends of the table exist.
  EXPECT_NE(t.row("1"), nullptr);
  EXPECT_NE(t.row("132"), nullptr);
}

TEST_F(GameTables, PropRowsHoldHitPointsFrom10To500) {
  RawTable t(kPaths[1]);
  host::Struct* type = rowStruct("yStDestructionParam");
  int at90 = 0;
  // lowest starts high and highest at zero, so the first row sets both.
  float lowest = 1e9f, highest = 0;
  for (const RawRow& r : t.elements) {
    float hp = floatField(r.data, type, "fHitPoints");
    // The comparison converts to 0 or 1, so this counts the rows at exactly 90.
    at90 += hp == 90;
    lowest = std::min(lowest, hp);
    highest = std::max(highest, hp);
    EXPECT_GT(floatField(r.data, type, "fImpulseRate"), 0);
  }
  EXPECT_EQ(at90, 61);
  EXPECT_EQ(lowest, 10);
  EXPECT_EQ(highest, 500);
}

TEST_F(GameTables, DebrisRowOneLastsTenSecondsAndThinsByThirtyPercent) {
  RawTable t(kPaths[2]);
  const std::uint8_t* row = t.row("1");
  ASSERT_NE(row, nullptr);
  // Row one is read at raw byte offsets, not through reflection; the float at 8 is the one the
  // alteration test writes as FallEndTime.
  EXPECT_EQ(at<float>(row, 8), 10.0f);
  EXPECT_EQ(at<std::int32_t>(row, 12), 100); // off screen everything goes
  EXPECT_EQ(at<std::int32_t>(row, 16), 30);
  EXPECT_EQ(at<std::int32_t>(row, 20), 30);
}

TEST_F(GameTables, AlterationsShowInTheEngineLayout) {
  sg::DataTables& tables = world->tables();
  // Row 7's data pointer is kept so its address can be compared after another row is removed.
  const std::uint8_t* row7 = RawTable(kPaths[0]).row("7");

  // Removing a row drops the count to 131 and leaves no free slot, unlike openFreeSlot below.
  ASSERT_TRUE(tables.removeRow(sg::TableId::BuildingParam, "5"));
  RawTable removed(kPaths[0]);
  EXPECT_EQ(removed.count, 131);
  EXPECT_EQ(removed.freeSlots, 0);
  EXPECT_EQ(removed.row("5"), nullptr);
  EXPECT_EQ(removed.row("7"), row7) << "rows keep their memory when others go";

  // Row "3" is the third element, so its slot at index 2 stays in the array with null data.
  ASSERT_TRUE(tables.openFreeSlot(sg::TableId::DestructionParam, "3"));
  RawTable freed(kPaths[1]);
  EXPECT_EQ(freed.count, 93) << "a free slot stays in the element array";
  EXPECT_EQ(freed.freeSlots, 1);
  EXPECT_EQ(freed.elements[2].data, nullptr);

  // setField takes a double; 3600.5 is exact as a float, so reading back the float compares equal.
  ASSERT_TRUE(tables.setField(sg::TableId::DestructionCommonParam, "1", "FallEndTime", 3600.5));
  EXPECT_EQ(at<float>(RawTable(kPaths[2]).row("1"), 8), 3600.5f);
  // A NaN is stored as given; isnan is needed because a NaN never equals itself.
  ASSERT_TRUE(tables.setField(sg::TableId::DestructionCommonParam, "2", "FallEndTime", std::nan("")));
  EXPECT_TRUE(std::isnan(at<float>(RawTable(kPaths[2]).row("2"), 8)));

  // Removing row 1 must leave row 2 reachable.
  ASSERT_TRUE(tables.removeRow(sg::TableId::DestructionCommonParam, "1"));
  RawTable noRowOne(kPaths[2]);
  EXPECT_EQ(noRowOne.row("1"), nullptr);
  EXPECT_NE(noRowOne.row("2"), nullptr);

  // A second removal of the same row, and a free slot for an unknown name, both report false.
  EXPECT_FALSE(tables.removeRow(sg::TableId::BuildingParam, "5")) << "already gone";
  EXPECT_FALSE(tables.openFreeSlot(sg::TableId::BuildingParam, "no such row"));
}

TEST_F(GameTables, GoWithTheWorld) {
  // Destroying the world must take its tables with it, so none of the paths can be found
  // afterwards.
  world.reset();
  for (const char* path : kPaths)
    EXPECT_EQ(host::findObject(path), nullptr) << path;
}

} // namespace
} // namespace gameworldtest
