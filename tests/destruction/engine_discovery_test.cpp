// Discovery through the whole path: buildings and props found by the object scan and through
// construction, verified against the stand-in's tables, retried and given up as the game's objects
// say, and never written to when they cannot be read sanely.

#include "tests/destruction/engine_fixture.h"

#include "destruction/object_memory.h"

#include <cmath>
#include <limits>

namespace rubble::test {
namespace {

using game::BuildingState;
using game::PropState;

class EngineDiscovery : public EngineFixture {};

// The first tower exists before any frame, so the object scan finds it. The second is spawned
// after the scan completed, so it reaches the engine through the construction hook.
TEST_F(EngineDiscovery, BuildingsComeThroughTheScanAndThroughConstructionOnce) {
  game::Game& g = start();
  se::Object* before = tower({0, 0, 0}, 2, 2, 2);
  frames(2);
  ASSERT_EQ(state(before), BuildingState::Watched) << "found by the scan of the object array";
  EXPECT_TRUE(g.world.scanComplete);

  se::Object* after = tower({3000, 0, 0}, 1, 1, 3, 60);
  frames(1);
  ASSERT_EQ(state(after), BuildingState::Watched) << "handed over by the construction hook";
  // The record holds 3 chunks for a 1 x 1 x 3 tower, param id 60, and that row's game collapse
  // rate of 10.
  const game::BuildingRecord& r = *record(after);
  EXPECT_EQ(r.chunks.size(), 3u);
  EXPECT_EQ(r.paramId, 60);
  EXPECT_FLOAT_EQ(r.gameCollapseRate, 10.0f);
  EXPECT_FLOAT_EQ(r.bounds.maxZ, 750.0f);

  // Classifying the same object again must add neither a record nor a place in the order, so both
  // counts stay at 2.
  g.classifyObject(toHost(after)); // constructed again under the same key
  EXPECT_EQ(g.world.buildings.size(), 2u);
  EXPECT_EQ(g.world.buildingOrder.size(), 2u);
}

// Each case alters one building so that its verification fails, and says how it must end.
struct FailureCase {
  const char* name;
  // Runs on the spawned building before its first frame, so the engine's first look already fails.
  void (*alter)(sg::GameWorld& world, se::Object* building);
  const char* reason;       // the reason of the "left vanilla" line; null: none is logged
  const char* detailLine;   // logged once, at the 21st attempt; null: none
};

// Writes 12345 into nScore of the building's own copy of its BuildingParam row, at the offset
// taken from the row struct. The table keeps its value, so the comparison fails and the detail
// line names nScore.
void copyDiffers(sg::GameWorld& world, se::Object* b) {
  const se::Property* p = world.rowStruct("yBuildingParam")->findProperty("nScore");
  sg::writeAt(b, sg::places::kBuildingParamCopy + p->offset, 12345);
}

// One chunk more than the engine accepts: the building's MeshPart says 4097 entries.
void meshPartOf4097(sg::GameWorld& world, se::Object* b) {
  // The vector is static so its storage outlives this call, because the building's MeshPart keeps
  // pointing into it.
  static std::vector<se::Object*> entries;
  entries.assign(4097, world.chunksOf(b)[0]);
  sg::writeAt(b, world.fields().meshPart.offset, sg::ScriptArray{entries.data(), 4097, 4097});
}

const FailureCase kFailures[] = {
    {"a MeshPart of 4097 entries", meshPartOf4097, "it has no chunks", nullptr},
    {"a destroyed flag holding 2",
     [](sg::GameWorld& w, se::Object* b) { *sg::bytesAt(w.chunksOf(b)[1], sg::places::kChunkDestroyed) = 2; },
     "a chunk's destroyed flag holds an unexpected value", nullptr},
    {"a BuildingParam copy that differs from the table", copyDiffers, "its BuildingParam copy does not match the table",
     "its BuildingParam copy differs from the table (nScore)"},
};

// Each failing building gets one attempt a second. Failure 1 comes at the first frame and failure
// 20 no sooner than 19 s later. The 21st logs the detail once, and 40 failures are still retried.
// The 41st, at least 40 s in, leaves the building vanilla with a single log line.
TEST_F(EngineDiscovery, AFailingBuildingIsRetriedEverySecondAndLeftVanillaAtThe41stAttempt) {
  for (const FailureCase& c : kFailures) {
    SCOPED_TRACE(c.name);
    start();
    settings().set(SettingId::LogLevel, 2.0f);
    settings().set(SettingId::ChunkToughness, 2.0f);
    se::Object* b = tower({0, 0, 0}, 2, 1, 2);
    c.alter(*world, b);
    const std::string name = host::objectNameText(toHost(b));
    const std::string leftVanilla = "building " + name + " left vanilla: " + c.reason;
    const std::string detail = c.detailLine != nullptr ? "building " + name + ": " + c.detailLine : "";
    // This value is read before the engine's first frame. Toughness 2 would change it on any
    // write, so equality at the end shows nothing was written.
    const float hp = health(chunk(b, 0));
    frames(1);
    ASSERT_EQ(state(b), BuildingState::New);
    EXPECT_EQ(record(b)->failures, 1);
    const float first = world->timeSeconds();
    ASSERT_TRUE(runUntil([&] { return record(b)->failures == 20; }, 25.0f));
    EXPECT_GE(world->timeSeconds() - first, 19.0f) << "one attempt a second";
    EXPECT_EQ(count(detail), 0);
    ASSERT_TRUE(runUntil([&] { return record(b)->failures == 21; }, 2.0f));
    if (c.detailLine != nullptr)
      EXPECT_EQ(count(detail), 1) << "at the 21st attempt";
    ASSERT_TRUE(runUntil([&] { return record(b)->failures == 40; }, 25.0f));
    EXPECT_EQ(state(b), BuildingState::New) << "40 attempts are retried";
    EXPECT_EQ(count(leftVanilla), 0);
    ASSERT_TRUE(runUntil([&] { return state(b) != BuildingState::New; }, 2.0f));
    EXPECT_EQ(state(b), BuildingState::Vanilla) << "the 41st is final";
    EXPECT_EQ(record(b)->failures, 41);
    EXPECT_GE(world->timeSeconds() - first, 40.0f);
    EXPECT_EQ(count(leftVanilla), 1);
    if (c.detailLine != nullptr)
      EXPECT_EQ(count(detail), 1) << "logged once";
    EXPECT_EQ(health(chunk(b, 0)), hp) << "never written to";
    TearDown();
    SetUp();
  }
}

// Row 9999 does not exist, so that building is checked against row 1, whose 5000 hp toughness 2
// doubles to 10000. The defence target keeps the health and rate read before the frames. A
// building destroyed before the engine's first frame is found collapsed, with chainStarted set and
// no collapse counted.
TEST_F(EngineDiscovery, WhatABuildingIsWhenItIsFound) {
  game::Game& g = start();
  settings().set(SettingId::ChunkToughness, 2.0f);
  settings().set(SettingId::MinHitScale, 3.0f);
  se::Object* missingRow = tower({0, 0, 0}, 2, 1, 1, 9999);
  se::Object* defence = tower({3000, 0, 0}, 2, 1, 1, 60);
  world->setBool(defence, world->fields().defenceTarget, true);
  se::Object* down = tower({6000, 0, 0}, 2, 1, 1);
  se::Function* destroyAll = down->classPrivate->findFunction("DestroyAllWithEffect");
  std::uint8_t params[8] = {1};
  ASSERT_TRUE(se::processEvent(down, destroyAll, params));
  const float defenceRate = buildingFloat(defence, world->fields().destructionRate);
  frames(2);

  EXPECT_EQ(state(missingRow), BuildingState::Watched) << "verified against row 1";
  EXPECT_EQ(record(missingRow)->paramId, 9999);
  EXPECT_FLOAT_EQ(record(missingRow)->chunkMaxHp, 5000.0f);
  EXPECT_FLOAT_EQ(health(chunk(missingRow, 0)), 10000.0f);

  EXPECT_EQ(state(defence), BuildingState::Vanilla);
  EXPECT_FLOAT_EQ(health(chunk(defence, 0)), 5000.0f) << "not even toughness touches a defence target";
  EXPECT_EQ(buildingFloat(defence, world->fields().destructionRate), defenceRate);

  EXPECT_EQ(state(down), BuildingState::Collapsed);
  EXPECT_TRUE(record(down)->chainStarted) << "found down: it starts no chain reaction";
  EXPECT_EQ(g.counters.collapses, 0);
}

// A building whose table row holds values that make no sense is left as the game has it.
TEST_F(EngineDiscovery, ABuildingWithValuesThatCannotBeReadSanelyIsNeverWritten) {
  // Each case spoils one field of row 7 with a zero, a NaN or an infinity. The building must be
  // left vanilla at once, with no retry, unlike the retried failures above.
  const struct {
    const char* field;
    float value;
  } cases[] = {{"fHitPoints", 0.0f},
               {"fHitPoints", std::numeric_limits<float>::quiet_NaN()},
               {"fDestructionRate", std::numeric_limits<float>::infinity()},
               {"fInvincibleDamageThreshold", -std::numeric_limits<float>::infinity()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value));
    start();
    settings().set(SettingId::ChunkToughness, 3.0f);
    ASSERT_TRUE(world->tables().setField(sg::TableId::BuildingParam, "7", c.field, c.value));
    se::Object* b = tower({0, 0, 0}, 2, 1, 1, 7);
    const float hp = health(chunk(b, 0));
    const float rate = buildingFloat(b, world->fields().destructionRate);
    frames(3);
    EXPECT_EQ(state(b), BuildingState::Vanilla);
    EXPECT_EQ(record(b)->failures, 0) << "no retry";
    // NaN never equals itself, so a NaN health counts as unchanged only when it is still NaN.
    EXPECT_TRUE(health(chunk(b, 0)) == hp || (std::isnan(hp) && std::isnan(health(chunk(b, 0)))));
    EXPECT_TRUE(buildingFloat(b, world->fields().destructionRate) == rate || std::isinf(rate));
    TearDown();
    SetUp();
  }
}

// The car has 60 of 90 hp. Toughness 3 sets its row copy's hit points to 270 and its current hp to
// 180, keeping the same two thirds, and knockback 2 doubles its impulse. The lamp's copy gets a
// wrong nScore: it is retried 20 times over about 20 s, then left vanilla with nothing logged.
// Switching off puts back 60, 90 and the impulse.
TEST_F(EngineDiscovery, PropsAreTunedAndPutBackAndAMismatchingCopyIsGivenUpSilently) {
  game::Game& g = start();
  settings().set(SettingId::PropToughness, 3.0f);
  settings().set(SettingId::PropKnockback, 2.0f);
  se::Object* car = world->spawnProp(sg::propShape(sg::PropKind::Car, {0, 0, 0}));
  se::Object* odd = world->spawnProp(sg::propShape(sg::PropKind::Lamp, {500, 0, 0}));
  const se::Struct* row = world->rowStruct("yStDestructionParam");
  // These are the offsets of hit points and impulse inside the prop's copy of its destruction row,
  // taken from the row struct.
  const std::int32_t hpAt = sg::places::kDestructionParamCopy + row->findProperty("fHitPoints")->offset;
  const std::int32_t impulseAt = sg::places::kDestructionParamCopy + row->findProperty("fImpulseRate")->offset;
  sg::writeAt(odd, sg::places::kDestructionParamCopy + row->findProperty("nScore")->offset, 999);
  const float impulse = sg::readAt<float>(car, impulseAt);
  sg::writeAt(car, sg::places::kPropHitPoints, 60.0f); // damaged: 60 of 90
  frames(2);

  ASSERT_EQ(propRecord(car)->state, PropState::Tuned);
  EXPECT_FLOAT_EQ(sg::readAt<float>(car, sg::places::kPropHitPoints), 180.0f) << "keeps its share of damage";
  EXPECT_FLOAT_EQ(sg::readAt<float>(car, hpAt), 270.0f);
  EXPECT_FLOAT_EQ(sg::readAt<float>(car, impulseAt), impulse * 2.0f);

  runFor(19.5f);
  EXPECT_EQ(propRecord(odd)->state, PropState::New);
  EXPECT_EQ(propRecord(odd)->failures, 20);
  runFor(1.0f);
  EXPECT_EQ(propRecord(odd)->state, PropState::Vanilla) << "retried 20 times, then given up";
  EXPECT_EQ(countStartingWith("prop "), 0) << "without a message";

  settings().set(SettingId::Enabled, 0.0f);
  frames(1);
  EXPECT_EQ(sg::readAt<float>(car, sg::places::kPropHitPoints), 60.0f);
  EXPECT_EQ(sg::readAt<float>(car, hpAt), 90.0f);
  EXPECT_EQ(sg::readAt<float>(car, impulseAt), impulse);
  (void)g;
}

// Both towers share one class. Pointing its TakeDamage slot at the prop's TakeDamage leaves both
// buildings vanilla, and the class is named in the log once, not once per building.
TEST_F(EngineDiscovery, ABuildingClassThatRunsOtherCodeStaysVanillaAndIsNamedOnce) {
  start();
  se::Object* first = tower({0, 0, 0}, 1, 1, 2);
  se::Object* second = tower({3000, 0, 0}, 1, 1, 2);
  // Both buildings share their class's table of virtual functions; another TakeDamage in it.
  ASSERT_TRUE(image().setInterfaceEntry(sg::ImageClass::Building, game::kTakeDamageSlot,
                                        image().anchor(sg::Anchor::PropTakeDamage)));
  frames(2);
  EXPECT_EQ(state(first), BuildingState::Vanilla);
  EXPECT_EQ(state(second), BuildingState::Vanilla);
  EXPECT_EQ(count("building class yVoxelBuilding runs other code than the verified one - its buildings stay vanilla"), 1);
}

} // namespace
} // namespace rubble::test
