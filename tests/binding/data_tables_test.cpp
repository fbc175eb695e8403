// The game's destruction tables read through the mod's checked access.

#include "tests/binding/binding_fixture.h"

#include "game/data_tables.h"
#include "core/object_tracker.h"
#include "sim/engine/name.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace rubble::test {
namespace {

using game::CommonParamTable;
using game::TableRef;
using sg::TableId;

// Each test gets a fresh world, a ready tracker and a `binding` filled by game::bind, so the
// tables can be opened against the row structs the binding found.
class Tables : public BindingFixture {
protected:
  void SetUp() override {
    BindingFixture::SetUp();
    // Tables are held through weak references, which need the tracker; this thread plays the game thread.
    std::atomic<std::uint32_t> gameThread{0};
    ASSERT_TRUE(game::trackerReady(gameThread));
    makeWorld();
    // bind fills the row structs and row offsets that the tests read later (buildingParam,
    // destructionParam, buildingRow).
    ASSERT_TRUE(game::bind(binding));
  }

  // Pairs the id's asset path with the row struct that matches it, so a test only names the table;
  // on refusal it returns false and leaves the cause in `reason`.
  bool open(TableRef& ref, TableId id, std::string& reason) {
    return game::openTable(ref, sg::tableAssetPath(id), rowStructOf(id), reason);
  }
  // Only BuildingParam has its own struct; every other id, DestructionCommonParam included, maps
  // to destructionParam.
  const host::Struct* rowStructOf(TableId id) const {
    return id == TableId::BuildingParam ? binding.buildingParam : binding.destructionParam;
  }
  // Returns "" on success and the refusal reason otherwise, so one EXPECT_EQ checks both the
  // outcome and the message.
  std::string openCommon(CommonParamTable& t) {
    std::string reason;
    return game::openCommonParamTable(t, reason) ? "" : reason;
  }

  game::Binding binding;
};

TEST_F(Tables, TheGameTablesOpenAndRowsAreFoundByNameAndId) {
  for (TableId id : {TableId::BuildingParam, TableId::DestructionParam}) {
    SCOPED_TRACE(static_cast<int>(id));
    TableRef ref;
    std::string reason;
    ASSERT_TRUE(open(ref, id, reason)) << reason;
    EXPECT_TRUE(game::tableValid(ref));
    // Id 7 finds the row named "7": an id lookup and a name lookup reach the same row pointer the
    // world's table holds.
    EXPECT_EQ(game::findRowById(ref, 7), world->tables().findRow(id, "7"));
    EXPECT_EQ(game::findRow(ref, host::findName("1")), world->tables().findRow(id, "1"));
    // A negative id has no row named for it, so the lookup gives nullptr rather than a row.
    EXPECT_EQ(game::findRowById(ref, -3), nullptr);
  }
  CommonParamTable common;
  ASSERT_EQ(openCommon(common), "");
  // Every row of the common table is copied, one entry per row name the world reports.
  EXPECT_EQ(common.rows.size(), world->tables().rowNames(TableId::DestructionCommonParam).size());
  EXPECT_EQ(common.gameFallEndTime, *world->tables().field(TableId::DestructionCommonParam, "1", "FallEndTime"));
  // 8 and 20 are the same numbers the swap case below assigns the other way round to FallEndTime
  // and Reduction_Damage as property offsets.
  EXPECT_EQ(common.fallEndTime, 8);
  EXPECT_EQ(common.reductionDamage, 20);
  // A table that has only been opened is not yet marked as written to.
  EXPECT_FALSE(common.modified);
}

TEST_F(Tables, EachWrongTableIsRefusedWithItsReason) {
  struct Case {
    const char* name;
    std::string path;
    const host::Struct* rowStruct;
    const char* reason;
  } cases[] = {
      {"not loaded", "/Game/Product/Assets/Parameters/Destruction/Nothing.Nothing", binding.buildingParam,
       "the table is not loaded"},
      {"no row struct", sg::tableAssetPath(TableId::BuildingParam), nullptr, "its row struct is missing"},
      {"not a table", "/Script/Bro_00.yVoxelBuilding", binding.buildingParam, "the object is not a DataTable"},
      {"other rows", sg::tableAssetPath(TableId::BuildingParam), binding.destructionParam,
       "the table uses a different row struct"},
  };
  // Each case fails a different check of openTable; the test also requires the reference to stay
  // empty after any refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableRef ref;
    std::string reason;
    EXPECT_FALSE(game::openTable(ref, c.path, c.rowStruct, reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(ref.table.get(), nullptr);
  }
}

// What another engine or game build, or the engine itself, can change about a table the mod
// otherwise finds: each is refused with its reason and leaves the reference empty.
TEST_F(Tables, AMovedRowStructATableOnItsWayOutAndAnotherDebrisRowLayoutAreRefused) {
  // alterLayout changes the layout before the world is built, while alterWorld changes the world
  // after bind has succeeded.
  struct Case {
    const char* name;
    std::function<void(sg::GameLayout&)> alterLayout;
    std::function<void(sg::GameWorld&)> alterWorld;
    bool common; // the debris table instead of BuildingParam
    const char* reason;
  } cases[] = {
      {"RowStruct elsewhere in DataTable",
       [](sg::GameLayout& l) { l.findProperty("DataTable", "RowStruct")->offset = 128; }, nullptr, false,
       "DataTable.RowStruct is not where the analysed engine has it"},
      {"the table marked for destruction", nullptr,
       [](sg::GameWorld& w) { se::markPendingKill(w.tables().table(TableId::BuildingParam)); }, false,
       "the table cannot be tracked"},
      {"FallEndTime and Reduction_Damage swapped",
       [](sg::GameLayout& l) {
         l.findProperty("yStDestructionCommonParam", "FallEndTime")->offset = 20;
         l.findProperty("yStDestructionCommonParam", "Reduction_Damage")->offset = 8;
       },
       nullptr, true, "the DestructionCommonParam row layout differs from the analysed game build"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own world and binds again, so no case sees the changes an earlier one
    // made.
    makeWorld({.alterLayout = c.alterLayout});
    ASSERT_TRUE(game::bind(binding));
    // Running after bind means the binding itself still succeeds and only the later open is
    // refused.
    if (c.alterWorld)
      c.alterWorld(*world);
    // The debris case goes through the common-table opener and must leave no rows behind.
    if (c.common) {
      CommonParamTable common;
      EXPECT_EQ(openCommon(common), c.reason);
      EXPECT_TRUE(common.rows.empty());
      continue;
    }
    TableRef ref;
    std::string reason;
    EXPECT_FALSE(open(ref, TableId::BuildingParam, reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(ref.table.get(), nullptr);
  }
}

TEST_F(Tables, ARowRemovedAtRunTimeLeavesAFreeSlotAndTheTableIsRefused) {
  TableRef ref;
  std::string reason;
  ASSERT_TRUE(open(ref, TableId::BuildingParam, reason));
  // The hole is made after the reference was opened, so this checks a held table rather than a new
  // open.
  ASSERT_TRUE(world->tables().openFreeSlot(TableId::BuildingParam, "5"));
  EXPECT_FALSE(game::tableValid(ref)) << "a held table is dropped once its row map has a hole";
  // Row 1 still exists in the world, but a reference that is no longer valid finds nothing.
  EXPECT_EQ(game::findRowById(ref, 1), nullptr);

  TableRef again;
  // A fresh open of the same table is refused for the same cause.
  EXPECT_FALSE(open(again, TableId::BuildingParam, reason));
  EXPECT_EQ(reason, "the table's row map has free slots (unexpected for a table loaded from the game files)");
  EXPECT_EQ(again.table.get(), nullptr);
}

TEST_F(Tables, ATableThatIsGoneIsNoLongerValid) {
  TableRef ref;
  std::string reason;
  ASSERT_TRUE(open(ref, TableId::DestructionParam, reason));
  // Destroying the world destroys its tables; the weak reference inside `ref` then no longer
  // resolves.
  world.reset();
  EXPECT_FALSE(game::tableValid(ref));
  EXPECT_EQ(game::findRowById(ref, 1), nullptr);
}

// Each case writes one value into one field of the last common row. FallEndTime 3600 passes, while
// 3600.5, NaN and -0.5 fail; for the reduction fields, 100 passes while 101 and -1 fail.
TEST_F(Tables, CommonDebrisRowsAreCheckedBeforeAnyIsKept) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* field;
    double value;
    const char* reason; // "" = accepted
  } cases[] = {
      {"FallEndTime", 3600, ""},
      {"FallEndTime", 3600.5, "a DestructionCommonParam row holds unexpected values"},
      {"FallEndTime", nan, "a DestructionCommonParam row holds unexpected values"},
      {"FallEndTime", -0.5, "a DestructionCommonParam row holds unexpected values"},
      {"Reduction_Damage", 100, ""},
      {"Reduction_FirstShot", 101, "a DestructionCommonParam row holds unexpected values"},
      {"Reduction_NoRenderd", -1, "a DestructionCommonParam row holds unexpected values"},
  };
  const std::vector<std::string> rows = world->tables().rowNames(TableId::DestructionCommonParam);
  // At least two rows are needed so that the last row is not also the first one read.
  ASSERT_GE(rows.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + std::to_string(c.value));
    // A fresh world per case keeps the value written by the previous case out of this one.
    makeWorld();
    ASSERT_TRUE(game::bind(binding));
    // The last row, so that the rows before it were read and must be dropped again.
    ASSERT_TRUE(world->tables().setField(TableId::DestructionCommonParam, rows.back(), c.field, c.value));
    CommonParamTable common;
    EXPECT_EQ(openCommon(common), c.reason);
    // On refusal the list is empty, even though earlier rows were read; on success rows are kept.
    EXPECT_EQ(common.rows.empty(), *c.reason != '\0');
  }
}

TEST_F(Tables, TheCommonTableNeedsItsRowOne) {
  ASSERT_TRUE(world->tables().removeRow(TableId::DestructionCommonParam, "1"));
  // Other rows remain, so the refusal comes from row 1 being absent and not from an empty table.
  ASSERT_FALSE(world->tables().rowNames(TableId::DestructionCommonParam).empty());
  CommonParamTable common;
  EXPECT_EQ(openCommon(common), "row 1 of DestructionCommonParam was not found");
  EXPECT_TRUE(common.rows.empty());
}

// An id with no row must not create an engine name for its text: the name table keeps its size and
// findName still returns none.
TEST_F(Tables, LookingUpAnUnknownIdAddsNoName) {
  TableRef ref;
  std::string reason;
  ASSERT_TRUE(open(ref, TableId::BuildingParam, reason));
  const std::size_t names = sim::engine::nameTableSize();
  EXPECT_EQ(game::findRowById(ref, 987654321), nullptr);
  EXPECT_EQ(sim::engine::nameTableSize(), names);
  EXPECT_TRUE(host::findName("987654321").isNone());
}

// compareRowCopy returns how many properties it compared, counts the ones that differ and names
// the first of them, starting at the given offset.
TEST_F(Tables, ARowCopyComparesPropertyByPropertyFromTheFirstOffset) {
  TableRef ref;
  std::string reason;
  ASSERT_TRUE(open(ref, TableId::BuildingParam, reason));
  const std::uint8_t* row = game::findRowById(ref, 3);
  ASSERT_NE(row, nullptr);
  const std::int32_t size = host::propertiesSize(binding.buildingParam);
  std::vector<std::uint8_t> copy(row, row + size);
  // Filling the first 8 bytes with 0xAB shows that bytes before the start offset are not compared.
  std::memset(copy.data(), 0xAB, 8); // the row base differs in every object's copy

  int differences = 0;
  std::string first;
  const int compared = game::compareRowCopy(binding.buildingParam, row, copy.data(), 8, differences, &first);
  // A count of at least 10 shows the comparison walked many properties, not just a few.
  EXPECT_GE(compared, 10);
  EXPECT_EQ(differences, 0);

  // One bumped float is written into two fields, destructionRate and hitPoints, so exactly two
  // properties differ.
  const float more = 1 + *reinterpret_cast<const float*>(row + binding.buildingRow.destructionRate);
  std::memcpy(copy.data() + binding.buildingRow.destructionRate, &more, sizeof more);
  std::memcpy(copy.data() + binding.buildingRow.hitPoints, &more, sizeof more);
  // The count is the same as before, so differences do not end the walk early; fHitPoints is
  // reported first because it is visited before the other changed property.
  EXPECT_EQ(game::compareRowCopy(binding.buildingParam, row, copy.data(), 8, differences, &first), compared);
  EXPECT_EQ(differences, 2);
  EXPECT_EQ(first, "fHitPoints");
}

} // namespace
} // namespace rubble::test
